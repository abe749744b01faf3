#pragma once
// The inspector's own failure guards: which failures they take, the host error a C++ exception
// becomes, and the trace a contained failure carries.
#include <Python.h>
#include <frameobject.h>
#include <pybind11/pybind11.h>

#include <optional>

namespace plotlens::inspect {

namespace py = pybind11;

// Inside a catch block: the host error the exception being handled stands for. A host error is
// itself; a C++ exception becomes the error the module's functions raise for it (RuntimeError,
// ValueError, MemoryError ...), so a guard contains both alike.
inline py::error_already_set current_error() {
    try {
        throw;
    } catch (py::error_already_set& e) {
        return e;
    } catch (...) {
        // The translators set the host's error indicator, module-local ones first, as the
        // function dispatcher does.
        if (!py::detail::apply_exception_translators(
                py::detail::get_local_internals().registered_exception_translators) &&
            !py::detail::apply_exception_translators(
                py::detail::get_internals().registered_exception_translators)) {
            PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
        }
        return py::error_already_set();
    }
}

// Runs fn. An ordinary failure (any Exception of the host, or any C++ exception) is returned;
// interruptions and exit requests (the other BaseException kinds) propagate unchanged.
template <class F>
std::optional<py::error_already_set> contain_error(F&& fn) {
    try {
        fn();
        return std::nullopt;
    } catch (...) {
        py::error_already_set e = current_error();
        if (!e.matches(PyExc_Exception)) throw;
        return e;
    }
}

// The traceback a host `except` clause in the guard `where` sees: one entry for the guard
// (line `line` of "<plotlens>"), then the failure's own frames, if it brought any.
inline py::object guard_traceback(const py::error_already_set& e, const char* where, int line) {
    // A name in angle brackets is never looked up as a source file.
    auto code = py::reinterpret_steal<py::object>(
        reinterpret_cast<PyObject*>(PyCode_NewEmpty("<plotlens>", where, line)));
    if (!code) throw py::error_already_set();
    py::dict globals;
    auto frame = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(
        PyFrame_New(PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code.ptr()),
                    globals.ptr(), nullptr)));
    if (!frame) throw py::error_already_set();
    // Errors raised by pyuno or C code into C++ bring no traceback at all.
    py::object next = e.trace() ? py::object(e.trace()) : py::object(py::none());
    // tb_lasti -1: no instruction position, so the entry shows tb_lineno.
    return py::module_::import("types").attr("TracebackType")(next, frame, -1, line);
}

// The host's standard trace text of the failure caught by the guard `where`: the heading line,
// the guard's entry and the failure's frames, the chained earlier failures, and the last line
// with type and message, ending with a line break.
inline py::str trace_text(const py::error_already_set& e, const char* where, int line) {
    py::object lines = py::module_::import("traceback").attr("format_exception")(
        e.type(), e.value(), guard_traceback(e, where, line));
    return py::str("").attr("join")(lines);
}

}  // namespace plotlens::inspect
