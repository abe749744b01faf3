// The line of a frame's current instruction, from a table built once for each code object.
#include "runner/line_table.hpp"

#include <unordered_map>
#include <vector>

namespace runner {
namespace {

// The line of every code unit of one code object, and a weak reference whose callback drops the entry when
// the code object goes, before its address can be taken by another.
struct Lines {
    PyObject* ref = nullptr;
    std::vector<int> of_unit;
};

std::unordered_map<PyObject*, Lines> tables;

PyObject* forget(PyObject* key, PyObject*) {
    auto it = tables.find(static_cast<PyObject*>(PyLong_AsVoidPtr(key)));
    if (it != tables.end()) {
        PyObject* ref = it->second.ref;
        tables.erase(it);
        Py_XDECREF(ref);
    }
    Py_RETURN_NONE;
}

PyMethodDef forget_def = {"forget", forget, METH_O, nullptr};

// The ranges co_lines() gives, which are those the interpreter's own lookup walks: (start, end, line or None).
bool build(PyCodeObject* code, Lines& out) {
    PyObject* ranges = PyObject_CallMethod(reinterpret_cast<PyObject*>(code), "co_lines", nullptr);
    if (ranges == nullptr) return false;
    PyObject* it = PyObject_GetIter(ranges);
    Py_DECREF(ranges);
    if (it == nullptr) return false;
    while (PyObject* item = PyIter_Next(it)) {
        long start = PyLong_AsLong(PyTuple_GET_ITEM(item, 0));
        long end = PyLong_AsLong(PyTuple_GET_ITEM(item, 1));
        PyObject* line = PyTuple_GET_ITEM(item, 2);
        int value = line == Py_None ? -1 : static_cast<int>(PyLong_AsLong(line));
        Py_DECREF(item);
        if (PyErr_Occurred()) break;
        auto last = static_cast<std::size_t>(end / static_cast<long>(sizeof(_Py_CODEUNIT)));
        if (out.of_unit.size() < last) out.of_unit.resize(last, -1);
        for (auto i = static_cast<std::size_t>(start / static_cast<long>(sizeof(_Py_CODEUNIT))); i < last; ++i)
            out.of_unit[i] = value;
    }
    Py_DECREF(it);
    return !PyErr_Occurred();
}

const Lines* lines_of(PyCodeObject* code) {
    PyObject* key = reinterpret_cast<PyObject*>(code);
    auto found = tables.find(key);
    if (found != tables.end()) return &found->second;
    Lines made;
    if (!build(code, made)) return nullptr;
    PyObject* address = PyLong_FromVoidPtr(key);
    if (address == nullptr) return nullptr;
    PyObject* callback = PyCFunction_New(&forget_def, address);
    Py_DECREF(address);
    if (callback == nullptr) return nullptr;
    made.ref = PyWeakref_NewRef(key, callback);
    Py_DECREF(callback);
    if (made.ref == nullptr) return nullptr;
    return &tables.insert_or_assign(key, std::move(made)).first->second;
}

}  // namespace

int frame_line(PyFrameObject* frame) {
    // A frame being traced may carry a line that the tracer set: the interpreter's own answer then.
    if (PyThreadState_Get()->c_tracefunc != nullptr) return PyFrame_GetLineNumber(frame);
    int lasti = PyFrame_GetLasti(frame);
    PyCodeObject* code = PyFrame_GetCode(frame);
    if (lasti < 0) {
        int first = code->co_firstlineno;
        Py_DECREF(code);
        return first;
    }
    const Lines* lines = lines_of(code);
    Py_DECREF(code);
    if (lines == nullptr) return -2;
    auto unit = static_cast<std::size_t>(lasti) / sizeof(_Py_CODEUNIT);
    if (unit < lines->of_unit.size()) return lines->of_unit[unit];
    return PyFrame_GetLineNumber(frame);
}

}  // namespace runner
