// The script's scope (the main module's namespace), its run with standard output captured, and the
// line-numbering print.
#include "runner/script_host.hpp"

#include <frameobject.h>

#include <new>

#include "runner/bindings.hpp"
#include "runner/capture.hpp"
#include "runner/line_table.hpp"

namespace py = pybind11;

namespace runner {
namespace {

// print(*args, **kwargs) with the scope as self; C++ errors leave as the bindings' would.
PyObject* print_entry(PyObject* self, PyObject* args, PyObject* kwargs) {
    try {
        py::kwargs kw = kwargs ? py::reinterpret_borrow<py::kwargs>(kwargs) : py::kwargs();
        return vexa_print(py::reinterpret_borrow<py::dict>(self), py::reinterpret_borrow<py::args>(args), kw)
            .release()
            .ptr();
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const std::exception& e) {
        set_stray_error(&e);
    } catch (...) {
        set_stray_error(nullptr);
    }
    return nullptr;
}

PyMethodDef print_def = {"print", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(print_entry)),
                         METH_VARARGS | METH_KEYWORDS, nullptr};

// The builtins module, taken once while the import system stands: finalisers at the end of the run still
// print through it, when an import fails ("sys.meta_path is None") and the host's own print still works.
// Held for the life of the process, which ends without releasing it.
PyObject* builtins_module = nullptr;

// The wrapper as bound, to tell it from a print the script put in its place, and the scope it was bound in;
// held until unbind_print(), so that finalisation releases the namespace as the host releases its main module's.
PyObject* bound_print = nullptr;
PyObject* bound_scope = nullptr;

}  // namespace

void set_stray_error(const std::exception* e) {
    if (dynamic_cast<const std::bad_alloc*>(e)) {
        PyErr_NoMemory();
        return;
    }
    PyObject* text = PyUnicode_DecodeFSDefault(e ? e->what() : "Caught an unknown exception!");
    if (text) {
        PyErr_SetObject(PyExc_RuntimeError, text);
        Py_DECREF(text);
    }
}

py::dict make_scope() {
    if (builtins_module == nullptr) builtins_module = py::module_::import("builtins").release().ptr();
    py::module_ sys = py::module_::import("sys");
    // The main module's own namespace, as the host runs a script read from standard input: its module
    // attributes first (__name__ "__main__", __doc__, ..., __builtins__), then the two the host adds for it.
    py::dict scope = sys.attr("modules")["__main__"].attr("__dict__");
    scope["__file__"] = py::str("<stdin>");
    scope["__cached__"] = py::none();
    py::list argv;
    argv.append(py::str("-"));
    sys.attr("argv") = argv;
    scope["os"] = py::module_::import("os");
    scope["sys"] = sys;
    py::object openpyxl = py::module_::import("openpyxl");
    scope["openpyxl"] = openpyxl;
    bind_operations(scope, openpyxl);
    // The scope is the function's self, which the collector sees: the cycle scope -> print -> scope is
    // collected at the end like any other cycle of the script's namespace.
    PyObject* print = PyCFunction_NewEx(&print_def, scope.ptr(), nullptr);
    if (print == nullptr) throw py::error_already_set();
    scope["print"] = py::reinterpret_steal<py::object>(print);
    bound_print = py::object(scope["print"]).inc_ref().ptr();
    bound_scope = scope.inc_ref().ptr();
    return scope;
}

void unbind_print() {
    if (bound_scope == nullptr) return;
    PyObject* entry = PyDict_GetItemString(bound_scope, "print");
    if (entry != nullptr && entry == bound_print) PyDict_DelItemString(bound_scope, "print");
    PyErr_Clear();
    Py_CLEAR(bound_print);
    Py_CLEAR(bound_scope);
}

py::object vexa_print(py::dict scope, py::args args, py::kwargs kwargs) {
    // The builtins' print as it stands now, as the host's own lookup finds it.
    py::object host_print = py::reinterpret_borrow<py::object>(builtins_module).attr("print");
    // Only a print into the result is numbered: one to any other stream writes what the host's print writes.
    PyObject* target = nullptr;
    if (PyObject* file = PyDict_GetItemWithError(kwargs.ptr(), py::str("file").ptr())) {
        target = file;
    } else if (PyErr_Occurred()) {
        throw py::error_already_set();
    }
    if (target == nullptr || target == Py_None) target = PySys_GetObject("stdout");
    if (target == nullptr || target != capture::stream()) {
        host_print(*args, **kwargs);
        return py::none();
    }

    py::object prefix;
    PyFrameObject* frame = PyEval_GetFrame();  // inside a C function: the calling frame
    if (frame == nullptr) {
        prefix = py::str("[ ? ] ");
    } else {
        int line = frame_line(frame);
        if (line == -2 && PyErr_Occurred()) throw py::error_already_set();
        py::object raw = py::int_(line);
        py::object offset = py::int_(0);
        PyObject* entry = PyDict_GetItemWithError(scope.ptr(), py::str("_VEXA_USER_LINE_OFFSET").ptr());
        if (entry != nullptr) {
            offset = py::reinterpret_borrow<py::object>(entry);
        } else if (PyErr_Occurred()) {
            throw py::error_already_set();
        }
        // The host's own arithmetic and comparison, so any value the script set behaves as it would.
        py::object shown = (raw - offset) + py::int_(1);
        if (shown < py::int_(1)) shown = raw;
        py::object field = py::reinterpret_steal<py::object>(PyObject_Format(shown.ptr(), py::str(">3").ptr()));
        if (!field) throw py::error_already_set();
        prefix = py::str("[") + field + py::str(" ] ");
    }
    py::tuple all(args.size() + 1);
    all[0] = prefix;
    for (size_t i = 0; i < args.size(); ++i) all[i + 1] = args[i];
    host_print(*all, **kwargs);
    return py::none();
}

py::object run_script(py::dict scope, py::str code) {
    capture::open();
    py::object exec = py::module_::import("builtins").attr("exec");
    capture::redirect();
    try {
        // exec of a text: "<string>" frames, the host's NUL-byte error.
        exec(code, scope, scope);
    } catch (py::error_already_set& e) {
        capture::restore();
        if (!e.matches(PyExc_Exception)) throw;
        py::object trace = e.trace() ? py::reinterpret_borrow<py::object>(e.trace()) : py::none();
        py::list lines = py::module_::import("traceback")
                             .attr("format_exception")(e.type(), e.value(), trace);
        py::str text = py::str("").attr("join")(lines);
        // A compile-time error has no frame, and the host prints no header for it then.
        if (trace.is_none()) text = py::str("Traceback (most recent call last):\n") + text;
        return text;
    }
    capture::restore();
    return py::none();
}

}  // namespace runner
