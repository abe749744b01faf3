#include <cmath>

#include "plotlens/cell_geometry.hpp"
#include "plotlens/columns.hpp"
#include "plotlens/functions.hpp"
#include "plotlens/host.hpp"

namespace plotlens {

namespace {

// Drawing offsets are in EMU; the office's lengths in 1/100 mm.
constexpr double kEmuPerMm100 = 360.0;

// Python's round() of a float: nearest integer, halves to even; its errors for inf and nan.
py::int_ round_half_even(double v) {
    PyObject* r = PyLong_FromDouble(std::nearbyint(v));  // the default mode rounds halves to even
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::int_>(r);
}

// offset / cell_emu when the cell has a size, else 0.0; the offset goes to a float as the
// host's int / float does (OverflowError for an integer too large).
double share(const py::int_& offset_emu, double cell_emu) {
    if (!(cell_emu > 0)) return 0.0;
    double off = PyLong_AsDouble(offset_emu.ptr());
    if (off == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return off / cell_emu;
}

py::object corner_value(py::handle corner, const char* key) {
    return host::to_int(host::get(corner, key, py::int_(0)));
}

}  // namespace

py::object apply_ooxml_drawing_geometry(py::object sheet, py::object shape_info,
                                        py::object ooxml_info) {
    // A truthy value that is not a record fails its lookup, and that error reaches the caller.
    py::object source = host::or_empty_record(ooxml_info);
    py::object drawing = host::record_or_empty(source, "drawing");
    py::object from_info = host::get(drawing, "from");
    py::object to_info = host::get(drawing, "to");
    if (!host::is_record(from_info) || !host::is_record(to_info)) return py::none();

    py::int_ start_column, start_row, start_col_off, start_row_off;
    py::int_ end_column, end_row, end_col_off, end_row_off;
    if (!host::silently([&] {
            start_column = corner_value(from_info, "column");
            start_row = corner_value(from_info, "row");
            start_col_off = corner_value(from_info, "columnOffset");
            start_row_off = corner_value(from_info, "rowOffset");
            end_column = corner_value(to_info, "column");
            end_row = corner_value(to_info, "row");
            end_col_off = corner_value(to_info, "columnOffset");
            end_row_off = corner_value(to_info, "rowOffset");
        }))
        return py::none();

    py::object start_cell, end_cell, start_position, start_size, end_position, end_size;
    if (!host::silently([&] {
            start_cell = sheet.attr("getCellByPosition")(start_column, start_row);
            end_cell = sheet.attr("getCellByPosition")(end_column, end_row);
            start_position = start_cell.attr("Position");
            start_size = start_cell.attr("Size");
            end_position = end_cell.attr("Position");
            end_size = end_cell.attr("Size");
        }))
        return py::none();

    // From here on nothing is contained: a failure reaches the caller, earlier writes stay.
    double start_width_emu = host::to_double(start_size.attr("Width")) * kEmuPerMm100;
    double start_height_emu = host::to_double(start_size.attr("Height")) * kEmuPerMm100;
    double end_width_emu = host::to_double(end_size.attr("Width")) * kEmuPerMm100;
    double end_height_emu = host::to_double(end_size.attr("Height")) * kEmuPerMm100;
    // Not clamped: an offset beyond its cell gives a share above 1, a negative one below 0.
    double start_ratio_x = share(start_col_off, start_width_emu);
    double start_ratio_y = share(start_row_off, start_height_emu);
    double end_ratio_x = share(end_col_off, end_width_emu);
    double end_ratio_y = share(end_row_off, end_height_emu);

    // Operands in the written order (built without contraction into fused multiply-adds).
    double start_x = host::to_double(start_position.attr("X"));
    start_x = start_x + host::to_double(start_size.attr("Width")) * start_ratio_x;
    double start_y = host::to_double(start_position.attr("Y"));
    start_y = start_y + host::to_double(start_size.attr("Height")) * start_ratio_y;
    double end_x = host::to_double(end_position.attr("X"));
    end_x = end_x + host::to_double(end_size.attr("Width")) * end_ratio_x;
    double end_y = host::to_double(end_position.attr("Y"));
    end_y = end_y + host::to_double(end_size.attr("Height")) * end_ratio_y;

    py::dict position;
    position["x"] = round_half_even(start_x);
    position["y"] = round_half_even(start_y);
    shape_info["position"] = position;

    // The unrounded difference is rounded, not the difference of the rounded corners.
    py::dict size;
    py::int_ one(1);
    py::int_ width = round_half_even(end_x - start_x);
    py::int_ height = round_half_even(end_y - start_y);
    size["width"] = width < one ? one : width;
    size["height"] = height < one ? one : height;
    shape_info["size"] = size;

    py::object anchor_info = host::record_or_empty(shape_info, "anchor");

    py::object sheet_index;
    if (!host::silently([&] { sheet_index = host::to_int(sheet.attr("RangeAddress").attr("Sheet")); })) {
        py::object cell = host::get(anchor_info, "cell", py::dict());
        sheet_index = host::to_int(host::get(cell, "sheetIndex", py::int_(0)));
    }

    anchor_info["sheet"] = host::text(sheet.attr("Name"));
    anchor_info["cell"] =
        anchor_cell_record(sheet_index, start_column, start_row, a1_text(start_column, start_row));
    anchor_info["unoCellPosition"] = point_record(start_position);
    anchor_info["unoCellSize"] = size_record(start_size);
    shape_info["anchor"] = anchor_info;

    py::dict end_anchor;
    end_anchor["column"] = end_column;
    end_anchor["row"] = end_row;
    end_anchor["a1"] = a1_text(end_column, end_row);
    end_anchor["position"] = point_record(end_position);
    end_anchor["size"] = size_record(end_size);
    py::dict offset, offset_ratio;
    offset["x"] = round_half_even(host::to_double(end_size.attr("Width")) * end_ratio_x);
    offset["y"] = round_half_even(host::to_double(end_size.attr("Height")) * end_ratio_y);
    end_anchor["offset"] = offset;
    offset_ratio["x"] = py::float_(end_ratio_x);
    offset_ratio["y"] = py::float_(end_ratio_y);
    end_anchor["offsetRatio"] = offset_ratio;
    shape_info["endAnchor"] = end_anchor;
    shape_info["ooxmlGeometryApplied"] = py::bool_(true);
    return py::none();
}

}  // namespace plotlens
