// The draw-page pass: one shape_info per shape of the sheet's draw page, its anchor and the
// geometry fallback, the match of the chart's own shape and the geometry-property probe.
#include "plotlens/cell_geometry.hpp"
#include "plotlens/columns.hpp"
#include "plotlens/functions.hpp"
#include "plotlens/host.hpp"
#include "plotlens/inspect/inspect.hpp"

namespace plotlens::inspect {

namespace {

// A saved list when it is a non-empty list, else a new empty one.
py::object list_or_empty(py::handle record, const char* key) {
    py::object value = host::get(record, key);
    if (!host::is_list(value) || !host::truthy(value)) return py::list();
    return value;
}

py::object first_or_none(py::handle list) {
    if (py::len(list) == 0) return py::none();
    return py::reinterpret_borrow<py::list>(list)[0];
}

// The shape's own keys: type, names, position, size, the end point and the cell holding it.
void read_shape_keys(Call& call, py::handle shape, py::dict info) {
    host::guarded(info, "shapeTypeError",
                  [&] { info["shapeType"] = host::text(shape.attr("getShapeType")()); });
    host::guarded(info, "nameError", [&] { info["name"] = host::attr_text(shape, "Name"); });
    host::guarded(info, "persistNameError",
                  [&] { info["persistName"] = host::attr_text(shape, "PersistName"); });
    host::guarded(info, "positionError",
                  [&] { info["position"] = point_record(shape.attr("getPosition")()); });
    host::guarded(info, "sizeError",
                  [&] { info["size"] = size_record(shape.attr("getSize")()); });
    host::guarded(info, "endPositionError", [&] {
        // Read anew: a failed position or size read above does not keep the end point away.
        py::object position = shape.attr("getPosition")();
        py::object size = shape.attr("getSize")();
        py::object end_x = host::to_int(position.attr("X")) + host::to_int(size.attr("Width"));
        py::object end_y = host::to_int(position.attr("Y")) + host::to_int(size.attr("Height"));
        py::dict end;
        end["x"] = end_x;
        end["y"] = end_y;
        info["endPosition"] = end;
        host::guarded(info, "endAnchorError", [&] {
            py::object anchor = shape.attr("Anchor");
            py::object address = anchor.attr("CellAddress");
            // The anchor's own sheet, which need not be the sheet being walked.
            py::object anchor_sheet =
                call.sheets.attr("getByIndex")(host::to_int(address.attr("Sheet")));
            py::object start_column = host::to_int(address.attr("Column"));
            py::object start_row = host::to_int(address.attr("Row"));
            py::object cell =
                find_cell_for_uno_point(anchor_sheet, end_x, end_y, start_column, start_row);
            if (!cell.is_none()) info["endAnchor"] = cell;
        });
    });
}

// anchor_info from the shape's UNO anchor; nothing when the shape has no anchor.
void anchor_step(Call& call, py::handle shape, py::dict info) {
    host::guarded(info, "anchorError", [&] {
        py::object anchor = shape.attr("Anchor");
        if (anchor.is_none()) return;
        py::dict anchor_info;
        // The sheet name and the range are silent reads: a failure leaves their key out.
        host::silently(
            [&] { anchor_info["sheet"] = host::text(anchor.attr("Spreadsheet").attr("Name")); });
        host::guarded(anchor_info, "cellAddressError", [&] {
            py::object address = anchor.attr("CellAddress");
            py::object raw_sheet = address.attr("Sheet");
            py::object raw_column = address.attr("Column");
            py::object raw_row = address.attr("Row");
            py::int_ sheet_index = host::to_int(raw_sheet);
            py::int_ column = host::to_int(raw_column);
            py::int_ row = host::to_int(raw_row);
            anchor_info["cell"] =
                anchor_cell_record(sheet_index, column, row, a1_text(raw_column, raw_row));
            host::guarded(anchor_info, "unoCellError", [&] {
                py::object anchor_sheet = call.sheets.attr("getByIndex")(sheet_index);
                py::object anchor_cell = anchor_sheet.attr("getCellByPosition")(column, row);
                host::guarded(anchor_info, "unoCellPositionError", [&] {
                    anchor_info["unoCellPosition"] = point_record(anchor_cell.attr("Position"));
                });
                host::guarded(anchor_info, "unoCellSizeError", [&] {
                    anchor_info["unoCellSize"] = size_record(anchor_cell.attr("Size"));
                });
            });
        });
        host::silently([&] {
            py::object address = anchor.attr("RangeAddress");
            py::int_ sheet_index = host::to_int(address.attr("Sheet"));
            py::int_ start_column = host::to_int(address.attr("StartColumn"));
            py::int_ start_row = host::to_int(address.attr("StartRow"));
            py::int_ end_column = host::to_int(address.attr("EndColumn"));
            py::int_ end_row = host::to_int(address.attr("EndRow"));
            py::dict range;
            range["sheetIndex"] = sheet_index;
            range["startColumn"] = start_column;
            range["startRow"] = start_row;
            range["endColumn"] = end_column;
            range["endRow"] = end_row;
            // The colon stands even for a one-cell range (C2:C2).
            range["a1"] =
                a1_text(start_column, start_row) + py::str(":") + a1_text(end_column, end_row);
            anchor_info["range"] = range;
        });
        info["anchor"] = anchor_info;
    });
}

// Start and end cells searched on the walked sheet from the shape's own position and size,
// where the anchor gave no cell or no end cell was found.
void geometry_fallback(const Sheet& sheet, py::dict info) {
    host::guarded(info, "geometryFallbackError", [&] {
        py::object position = host::record_or_empty(info, "position");
        py::object size = host::record_or_empty(info, "size");
        // int(None) fails for a missing key: a record without position or size ends here.
        py::object x = host::to_int(host::get(position, "x"));
        py::object y = host::to_int(host::get(position, "y"));
        py::object width = host::to_int(host::get(size, "width"));
        py::object height = host::to_int(host::get(size, "height"));
        py::object anchor_info = host::record_or_empty(info, "anchor");

        if (!host::truthy(host::get(anchor_info, "cell"))) {
            py::object start = find_cell_for_uno_point(sheet.sheet, x, y, py::int_(0), py::int_(0));
            if (!start.is_none()) {
                anchor_info["sheet"] = host::text(sheet.sheet.attr("Name"));
                py::dict absent;
                py::object range_address = host::attr_or(sheet.sheet, "RangeAddress", absent);
                // Read only when the walked sheet has the attribute; 0 otherwise.
                py::object sheet_index =
                    range_address.is(absent)
                        ? py::object(py::int_(0))
                        : py::object(host::to_int(range_address.attr("Sheet")));
                anchor_info["cell"] =
                    anchor_cell_record(sheet_index, host::to_int(start["column"]),
                                       host::to_int(start["row"]), host::text(start["a1"]));
                anchor_info["unoCellPosition"] = start["position"].attr("copy")();
                anchor_info["unoCellSize"] = start["size"].attr("copy")();
                info["anchor"] = anchor_info;
            }
        }

        if (!host::truthy(host::get(info, "endAnchor"))) {
            py::object start_cell = host::record_or_empty(anchor_info, "cell");
            py::object start_column = host::to_int(host::get(start_cell, "column", py::int_(0)));
            py::object start_row = host::to_int(host::get(start_cell, "row", py::int_(0)));
            py::object end = find_cell_for_uno_point(sheet.sheet, x + width, y + height,
                                                     start_column, start_row);
            if (!end.is_none()) info["endAnchor"] = end;
        }
    });
}

// The chart's own shape: its record, the paired saved chart, the re-placement by the saved
// anchor and the saved chart's first style sections. Unguarded but for the re-placement.
void chart_shape_match(const Sheet& sheet, Chart& chart, py::dict info) {
    py::str chart_name = host::text(chart.chart_name);
    py::object persist_name = host::get(info, "persistName");
    py::object shape_name = host::get(info, "name");
    py::str persist_text = host::truthy(persist_name) ? host::text(persist_name) : py::str("");
    py::str name_text = host::truthy(shape_name) ? host::text(shape_name) : py::str("");
    if (!persist_text.equal(chart_name) && !name_text.equal(chart_name)) return;

    chart.info["shape"] = info;
    chart.info["ooxml"] = sheet.ooxml_by_chart_name.attr("get")(chart_name);
    py::object ooxml = chart.info["ooxml"];
    py::object ooxml_info =
        host::is_record(ooxml) && host::truthy(ooxml) ? ooxml : py::object(py::dict());

    host::guarded(info, "ooxmlGeometryError",
                  [&] { apply_ooxml_drawing_geometry(sheet.sheet, info, ooxml_info); });

    chart.info["view3D"] = host::get(ooxml_info, "view3D");
    chart.info["scatterStyle"] = first_or_none(list_or_empty(ooxml_info, "scatterCharts"));
    chart.info["bubbleStyle"] = first_or_none(list_or_empty(ooxml_info, "bubbleCharts"));
    chart.info["radarStyle"] = first_or_none(list_or_empty(ooxml_info, "radarCharts"));
    py::object area_charts = list_or_empty(ooxml_info, "areaCharts");
    if (py::len(area_charts) != 0) {
        py::object area_chart = first_or_none(area_charts);
        py::dict area_style;
        area_style["grouping"] = host::get(area_chart, "grouping");
        area_style["is3D"] = py::bool_(host::truthy(host::get(area_chart, "is3D")));
        chart.info["areaStyle"] = area_style;
    }
}

}  // namespace

void draw_page_pass(Call& call, const Sheet& sheet, Chart& chart) {
    // The probe's subject is this pass's own: nothing from an earlier chart or sheet.
    chart.last_shape = py::none();
    chart.last_shape_info = py::none();
    host::guarded(chart.info, "drawPageError", [&] {
        long long count = host::to_ll(sheet.draw_page.attr("getCount")());
        for (long long index = 0; index < count; ++index) {
            // A loop in C++ never reaches the interpreter's own signal check.
            host::check_signals();
            // Held for the whole shape: a re-fetched shape proxy can lose its properties.
            py::int_ position(index);
            py::object shape = sheet.draw_page.attr("getByIndex")(position);
            py::dict info;
            info["index"] = position;
            chart.last_shape = shape;
            chart.last_shape_info = info;
            read_shape_keys(call, shape, info);
            anchor_step(call, shape, info);
            geometry_fallback(sheet, info);
            chart.info["drawPageShapes"].attr("append")(info);
            chart_shape_match(sheet, chart, info);
        }
    });
}

void geometry_property_probe(Call&, Chart& chart) {
    // A pass that began no record leaves the probe without a subject: nothing to list.
    if (chart.last_shape_info.is_none()) return;
    py::object shape = chart.last_shape;
    py::object info = chart.last_shape_info;
    host::guarded(info, "geometryPropertiesError", [&] {
        py::object property_set_info = shape.attr("getPropertySetInfo")();
        py::list shape_properties;
        static const char* const fragments[] = {"anchor", "position", "size", "start", "end"};
        for (py::handle prop : property_set_info.attr("getProperties")()) {
            py::str prop_name = host::text(prop.attr("Name"));
            py::object normalized_name = prop_name.attr("lower")();
            for (const char* fragment : fragments) {
                if (host::contains(normalized_name, fragment)) {
                    shape_properties.append(prop_name);
                    break;
                }
            }
        }
        // list.sort of texts: code point order, capitals before small letters.
        shape_properties.attr("sort")();
        info["geometryProperties"] = shape_properties;
    });
}

}  // namespace plotlens::inspect
