// The host's semantics asked of the interpreter, the host error a C++ exception becomes, and the
// collector pause with its host-code scopes.
#include "plotlens/host.hpp"

#include <cstring>
#include <new>
#include <stdexcept>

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

bool compare(py::handle a, py::handle b, int op) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

long long clamp(py::handle int_value, long long lo, long long hi) {
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(int_value.ptr(), &overflow);
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow < 0 || (overflow == 0 && n < lo)) return lo;
    if (overflow > 0 || n > hi) return hi;
    return n;
}

py::str text(py::handle v) {
    return py::reinterpret_steal<py::str>(steal_or_throw(PyObject_Str(v.ptr())).release());
}

py::str text_or_empty(py::handle v) {
    if (!truthy(v)) return py::str("");
    return text(v);
}

py::str attr_text(py::handle obj, const char* name) {
    return text_or_empty(attr_or(obj, name, py::none()));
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

py::object or_empty_record(py::handle v) {
    if (truthy(v)) return py::reinterpret_borrow<py::object>(v);
    return py::dict();
}

py::object record_or_empty(py::handle record, const char* key) {
    return or_empty_record(get(record, key));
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

namespace {
// The pause in force on this thread; null outside every pause and inside host code. Per thread:
// another thread's pause is in a host call whenever this one runs.
thread_local CollectorPause* active_pause = nullptr;
}  // namespace

CollectorPause::CollectorPause() : outer_(active_pause) {
    host_enabled_ = outer_ ? outer_->host_enabled_ : PyGC_Disable() != 0;
    active_pause = this;
}

CollectorPause::~CollectorPause() {
    active_pause = outer_;
    if (outer_)
        outer_->host_enabled_ = host_enabled_;
    else if (host_enabled_)
        PyGC_Enable();
}

HostCall::HostCall() : pause_(active_pause) {
    active_pause = nullptr;
    if (pause_ && pause_->host_enabled_) PyGC_Enable();
}

HostCall::~HostCall() {
    // The host code, or a thread that ran while it did, may have switched the collector: that
    // is the host's setting now.
    if (pause_) pause_->host_enabled_ = PyGC_Disable() != 0;
    active_pause = pause_;
}

void check_signals() {
    HostCall host_code;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

bool is_set(py::handle callback) { return !callback.is_none() && truthy(callback); }

py::str error_text(const py::error_already_set& e) { return text(e.value()); }

namespace {
// The host error of the given type with what() as its message. A message that is no UTF-8
// leaves the decoding error itself as the error, which is just as ordinary.
py::error_already_set raised(PyObject* type, const char* what) {
    PyObject* message = PyUnicode_DecodeUTF8(what, static_cast<Py_ssize_t>(std::strlen(what)),
                                             "strict");
    if (message) {
        PyErr_SetObject(type, message);
        Py_DECREF(message);
    }
    return py::error_already_set();
}
}  // namespace

py::error_already_set host_error_of_current() {
    try {
        throw;
    } catch (const py::builtin_exception& e) {
        // pybind11's own errors (cast_error, type_error, ...) set the type they stand for.
        e.set_error();
        return py::error_already_set();
    } catch (const std::bad_alloc& e) {
        return raised(PyExc_MemoryError, e.what());
    } catch (const std::invalid_argument& e) {
        return raised(PyExc_ValueError, e.what());
    } catch (const std::exception& e) {
        return raised(PyExc_RuntimeError, e.what());
    } catch (...) {
        // The text the module's function dispatcher gives the same exception.
        return raised(PyExc_RuntimeError, "Caught an unknown exception!");
    }
}

}  // namespace plotlens::host
