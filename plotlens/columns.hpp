#pragma once
// Zero-based A1 column letters (A is 0), for every A1 text the module reports.
#include <pybind11/pybind11.h>

namespace plotlens {

namespace py = pybind11;

// Letters of int(index); the empty text for an index below 0; int()'s error for a bad value.
py::str column_letters(py::handle index);

// col_to_name(column) followed by the decimal text of row + 1 (host addition, so any number works).
py::str a1_text(py::handle column, py::handle row);

}  // namespace plotlens
