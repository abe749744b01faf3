#pragma once
// Shared pieces of the cell records: a cell's corner and size as the office reports them.
#include <pybind11/pybind11.h>

namespace plotlens {

namespace py = pybind11;

// {"x": int(point.X), "y": int(point.Y)}; the field read or int()'s error when one is bad.
py::dict point_record(py::handle point);
// {"width": int(size.Width), "height": int(size.Height)}; errors as for point_record.
py::dict size_record(py::handle size);
// An anchor's cell: {"sheetIndex", "column", "row", "a1"}, the values as given.
py::dict anchor_cell_record(py::handle sheet_index, py::handle column, py::handle row,
                            py::handle a1);

}  // namespace plotlens
