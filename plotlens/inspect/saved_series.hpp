#pragma once
// Shared by the series settings and the series appearance: the saved per-type chart record of a
// chart and a live series' saved entry in it, and the silent read.
#include <pybind11/pybind11.h>

#include <exception>

#include "plotlens/host.hpp"

namespace plotlens::inspect::saved {

namespace py = pybind11;

// chart_info[key] when truthy, else a new empty record. A truthy value of another shape is
// returned as it is, so that the reads after it fail the way the host's own would.
inline py::object type_record(py::handle chart_info, const char* key) {
    py::object value = host::get(chart_info, key);
    if (host::truthy(value)) return value;
    return py::dict();
}

// The saved series entry of a live series: taken by its position in record["series"] (the
// saved "idx" is not consulted); an empty record when the list is falsy or too short.
inline py::object series_entry(py::handle record, Py_ssize_t position) {
    py::object list = host::get(record, "series");
    if (!host::truthy(list)) return py::dict();
    if (position >= static_cast<Py_ssize_t>(py::len(list))) return py::dict();
    return list[py::int_(position)];
}

// A read whose failure records nothing. The error's text is never taken, so a failing str() of
// the error cannot escape either; interruptions and exit requests still pass.
template <class F>
bool quietly(F&& fn) {
    try {
        fn();
        return true;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace plotlens::inspect::saved
