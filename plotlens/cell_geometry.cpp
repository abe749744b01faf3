// Cell records of the office's points and sizes, and the search for the cell holding a point.
#include "plotlens/cell_geometry.hpp"

#include <climits>

#include "plotlens/columns.hpp"
#include "plotlens/functions.hpp"
#include "plotlens/host.hpp"

namespace plotlens {

namespace {

constexpr long long kLastColumn = 16383;
constexpr long long kLastRow = 1048575;

// max(0, int(v)) clipped to limit + 1, so a start beyond the sheet scans nothing.
long long scan_start(py::handle v, long long limit) {
    return host::clamp(host::to_int(v), 0, limit + 1);
}

enum class Probe { inside, before, beyond };

// The member names one search reads, made once per call rather than once per probe.
struct Names {
    py::str get_cell{"getCellByPosition"}, position{"Position"}, size{"Size"};
    py::str x{"X"}, y{"Y"}, width{"Width"}, height{"Height"};
};

py::object get_attr(py::handle obj, const py::str& name) {
    PyObject* r = PyObject_GetAttr(obj.ptr(), name.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// sheet.getCellByPosition(column, row), with the two indices as host integers.
py::object cell_at(py::handle sheet, const Names& n, long long column, long long row) {
    py::int_ c(column), r(row);
    PyObject* args[] = {sheet.ptr(), c.ptr(), r.ptr()};
    PyObject* cell = PyObject_VectorcallMethod(n.get_cell.ptr(), args,
                                               3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    if (!cell) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(cell);
}

// One probe: the cell fetch and its Position and Size reads, then where p lies on the axis.
Probe probe(py::handle sheet, const Names& n, long long column, long long row, py::handle p,
            const py::str& coord, const py::str& extent) {
    host::check_signals();
    py::object cell = cell_at(sheet, n, column, row);
    py::int_ start = host::to_int(get_attr(get_attr(cell, n.position), coord));
    py::object end = start + host::to_int(get_attr(get_attr(cell, n.size), extent));
    // The host's own comparison: p is compared as given, an int or a float alike.
    if (host::compare(p, start, Py_GE) && host::compare(p, end, Py_LE)) return Probe::inside;
    if (host::compare(start, p, Py_GT)) return Probe::before;
    return Probe::beyond;
}

// offset / extent as the host's true division when the extent is positive, else the integer 0.
py::object ratio(py::handle offset, py::handle extent) {
    if (!host::compare(extent, py::int_(0), Py_GT)) return py::int_(0);
    PyObject* r = PyNumber_TrueDivide(offset.ptr(), extent.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

}  // namespace

py::dict point_record(py::handle point) {
    py::dict d;
    d["x"] = host::to_int(point.attr("X"));
    d["y"] = host::to_int(point.attr("Y"));
    return d;
}

py::dict anchor_cell_record(py::handle sheet_index, py::handle column, py::handle row,
                            py::handle a1) {
    py::dict cell;
    cell["sheetIndex"] = sheet_index;
    cell["column"] = column;
    cell["row"] = row;
    cell["a1"] = a1;
    return cell;
}

py::dict size_record(py::handle size) {
    py::dict d;
    d["width"] = host::to_int(size.attr("Width"));
    d["height"] = host::to_int(size.attr("Height"));
    return d;
}

py::object find_cell_for_uno_point(py::object sheet, py::object x, py::object y,
                                   py::object start_column, py::object start_row) {
    // Columns along row 0 first; the scan never looks left of its start and stops at the first
    // cell that starts beyond the point. Shared borders go to the left cell (met first).
    const Names n;
    long long column = -1;
    for (long long c = scan_start(start_column, kLastColumn); c <= kLastColumn; ++c) {
        Probe where = probe(sheet, n, c, 0, x, n.x, n.width);
        if (where == Probe::inside) {
            column = c;
            break;
        }
        if (where == Probe::before) break;
    }
    if (column < 0) return py::none();

    long long row = -1;
    for (long long r = scan_start(start_row, kLastRow); r <= kLastRow; ++r) {
        Probe where = probe(sheet, n, column, r, y, n.y, n.height);
        if (where == Probe::inside) {
            row = r;
            break;
        }
        if (where == Probe::before) break;
    }
    if (row < 0) return py::none();

    py::object cell = cell_at(sheet, n, column, row);
    py::object position = get_attr(cell, n.position);
    py::object size = get_attr(cell, n.size);
    py::int_ start_x = host::to_int(get_attr(position, n.x));
    py::int_ start_y = host::to_int(get_attr(position, n.y));
    py::int_ width = host::to_int(get_attr(size, n.width));
    py::int_ height = host::to_int(get_attr(size, n.height));

    py::int_ col_obj(column), row_obj(row);
    py::dict anchor;
    anchor["column"] = col_obj;
    anchor["row"] = row_obj;
    anchor["a1"] = a1_text(col_obj, row_obj);
    py::dict pos, sz, offset, offset_ratio;
    pos["x"] = start_x;
    pos["y"] = start_y;
    sz["width"] = width;
    sz["height"] = height;
    anchor["position"] = pos;
    anchor["size"] = sz;
    // int() cuts a fractional point toward zero before the difference is taken.
    py::object off_x = host::to_int(x) - start_x;
    py::object off_y = host::to_int(y) - start_y;
    offset["x"] = off_x;
    offset["y"] = off_y;
    anchor["offset"] = offset;
    offset_ratio["x"] = ratio(off_x, width);
    offset_ratio["y"] = ratio(off_y, height);
    anchor["offsetRatio"] = offset_ratio;
    return anchor;
}

}  // namespace plotlens
