#pragma once
// Shared by the series settings and the series appearance: a live series' saved entry in the
// saved per-type chart record.
#include <pybind11/pybind11.h>

#include "plotlens/host.hpp"

namespace plotlens::inspect::saved {

namespace py = pybind11;

// The saved series entry of a live series: taken by its position in record["series"] (the
// saved "idx" is not consulted); an empty record when the list is falsy or too short.
inline py::object series_entry(py::handle record, Py_ssize_t position) {
    py::object list = host::get(record, "series");
    if (!host::truthy(list)) return py::dict();
    if (position >= static_cast<Py_ssize_t>(py::len(list))) return py::dict();
    return list[py::int_(position)];
}

}  // namespace plotlens::inspect::saved
