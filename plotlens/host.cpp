#include "plotlens/host.hpp"

namespace plotlens::host {

namespace {
py::object steal_or_throw(PyObject* p) {
    if (!p) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(p);
}
}  // namespace

py::int_ to_int(py::handle v) {
    // PyNumber_Long is int(v): text rules of the host, bool -> int, fraction cut toward zero.
    return py::reinterpret_steal<py::int_>(steal_or_throw(PyNumber_Long(v.ptr())).release());
}

long long to_ll(py::handle v) {
    auto i = to_int(v);
    long long r = PyLong_AsLongLong(i.ptr());
    if (r == -1 && PyErr_Occurred()) throw py::error_already_set();
    return r;
}

py::float_ to_float(py::handle v) {
    return py::reinterpret_steal<py::float_>(steal_or_throw(PyNumber_Float(v.ptr())).release());
}

double to_double(py::handle v) { return PyFloat_AS_DOUBLE(to_float(v).ptr()); }

bool truthy(py::handle v) {
    int r = PyObject_IsTrue(v.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

bool contains(py::handle container, py::handle item) {
    int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

bool contains(py::handle container, const char* item) {
    return contains(container, py::str(item));
}

py::str text(py::handle v) {
    return py::reinterpret_steal<py::str>(steal_or_throw(PyObject_Str(v.ptr())).release());
}

std::string utf8(py::handle v) {
    auto s = text(v);
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(s.ptr(), &n);
    if (!p) throw py::error_already_set();
    return std::string(p, static_cast<size_t>(n));
}

py::str str_of(std::string_view t) {
    return py::reinterpret_steal<py::str>(
        steal_or_throw(PyUnicode_DecodeUTF8(t.data(), static_cast<Py_ssize_t>(t.size()), "strict"))
            .release());
}

py::object attr_or(py::handle obj, const char* name, py::handle dflt) {
    PyObject* r = PyObject_GetAttrString(obj.ptr(), name);
    if (r) return py::reinterpret_steal<py::object>(r);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::reinterpret_borrow<py::object>(dflt);
}

bool has_attr(py::handle obj, const char* name) {
    PyObject* r = PyObject_GetAttrString(obj.ptr(), name);
    if (r) {
        Py_DECREF(r);
        return true;
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return false;
}

bool is_record(py::handle v) { return PyDict_Check(v.ptr()); }
bool is_list(py::handle v) { return PyList_Check(v.ptr()); }

py::object get(py::handle record, const char* key, py::handle dflt) {
    if (PyDict_CheckExact(record.ptr())) {
        // dict.get itself: a key whose __eq__ raises makes the lookup raise, as in the host.
        py::str k(key);
        PyObject* r = PyDict_GetItemWithError(record.ptr(), k.ptr());
        if (!r && PyErr_Occurred()) throw py::error_already_set();
        return py::reinterpret_borrow<py::object>(r ? py::handle(r) : dflt);
    }
    return record.attr("get")(key, dflt);
}

void check_signals() {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

bool is_set(py::handle callback) { return !callback.is_none() && truthy(callback); }

py::str error_text(const py::error_already_set& e) { return text(e.value()); }

}  // namespace plotlens::host
