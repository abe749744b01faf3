#pragma once
// The trace a failure contained by one of the inspector's guards carries.
#include <Python.h>
#include <frameobject.h>
#include <pybind11/pybind11.h>

namespace plotlens::inspect {

namespace py = pybind11;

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
