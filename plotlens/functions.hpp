/*
 * Declares each entry point beside the file that defines it. Every parameter and result is a host
 * object, and converting or checking those values is left to the definitions.
 */
#pragma once
// The module's functions as C++ entry points; module.cpp registers them under their host names.
#include <pybind11/pybind11.h>

namespace plotlens {

namespace py = pybind11;

// The letters of int(index), as column_letters gives them.
py::object col_to_name(py::object index);                                         // columns.cpp
py::object chart_ranges_to_info(py::object doc, py::object ranges, py::object log_fn);  // ranges.cpp
py::object get_chart_type(py::object diagram);                                    // ranges.cpp
py::object find_cell_for_uno_point(py::object sheet, py::object x, py::object y,
                                   py::object start_column, py::object start_row);  // cell_geometry.cpp
// Turns letters back into a zero-based index after upper-casing them. Any character outside A to Z
// raises ValueError.
py::object column_name_to_index(py::object name);                                 // columns.cpp
py::object read_chart_source_range(py::object doc, py::object source_range);      // hydrate.cpp
py::object hydrate_chart_live_data(py::object doc, py::object chart_info);        // hydrate.cpp
py::object chart_info_has_real_values(py::object chart_info);                     // hydrate.cpp
py::object hydrate_chart_from_table_range(py::object doc, py::object chart_info); // hydrate.cpp
// file_path and log_fn are taken as host objects, as given.
py::object inspect_ooxml_charts(py::object file_path, py::object log_fn);         // ooxml/reader.cpp
py::object apply_ooxml_drawing_geometry(py::object sheet, py::object shape_info,
                                        py::object ooxml_info);                   // anchor_geometry.cpp
py::object inspect_charts(py::object payload, py::object doc, py::object current_path,
                          py::object ooxml_charts, py::object ok_fn, py::object fail_fn,
                          py::object fail_exc_fn, py::object log_fn);    // inspect/entry.cpp

}  // namespace plotlens
