// The survey of one sheet: its charts, its embedded-object shapes, the topmost chart of each
// exact geometry, and the pairing of charts with saved chart records.
#include "plotlens/host.hpp"
#include "plotlens/inspect/inspect.hpp"

namespace plotlens::inspect {

namespace {

struct ShapeScan {
    py::dict shape_name_by_chart_name;     // PersistName -> Name
    py::dict top_chart_shape_by_geometry;  // (X, Y, Width, Height) -> last shape with that key
};

// One shape of the draw page; any failure drops it (the caller's guard).
void scan_shape(ShapeScan& scan, py::handle draw_page, long long index) {
    py::object shape = draw_page.attr("getByIndex")(index);
    py::object type = shape.attr("getShapeType")();
    // The platform's type name of an embedded object is com.sun.star.drawing.OLE2Shape.
    if (!host::contains(host::text_or_empty(type), "OLE2Shape")) return;
    py::str persist_name = host::attr_text(shape, "PersistName");
    py::str shape_name = host::attr_text(shape, "Name");
    // Before the geometry reads: a shape whose position or size fails still names its chart.
    if (py::len(persist_name) != 0) scan.shape_name_by_chart_name[persist_name] = shape_name;
    py::object position = shape.attr("getPosition")();
    py::object size = shape.attr("getSize")();
    py::tuple key = py::make_tuple(host::to_int(position.attr("X")), host::to_int(position.attr("Y")),
                                   host::to_int(size.attr("Width")),
                                   host::to_int(size.attr("Height")));
    // A later shape of equal geometry lies above the earlier one; the key keeps its first place.
    scan.top_chart_shape_by_geometry[key] = shape;
}

// The saved records of one shape name that can show a chart of this sheet: those whose drawing
// is reached from this sheet, and those whose sheet the reader could not tell. Excel and openpyxl
// name the first chart of every sheet "Chart 1", so the name alone would pair a chart with
// another sheet's saved chart (and re-place it by that chart's anchor).
py::list candidates_of_sheet(py::handle records, const py::object& sheet_name) {
    py::list kept;
    for (py::handle record : records) {
        py::object drawing = host::or_empty_record(record.attr("get")("drawing"));
        py::object saved_sheet = drawing.attr("get")("sheetName");
        if (saved_sheet.is_none() || host::text(saved_sheet).equal(sheet_name)) kept.append(record);
    }
    return kept;
}

// The k-th chart (in chart_names order) whose shape carries a name takes the k-th saved record
// of that drawing shape name among the sheet's candidates; the offsets start afresh on every
// sheet.
void match_saved_charts(const Call& call, const ShapeScan& scan, Sheet& out) {
    py::dict offsets;
    py::dict candidates_by_name;
    py::object sheet_name;  // read once, when a chart first has candidates
    for (py::handle entry : out.chart_names) {
        py::str chart_name = host::text(entry);
        py::object matched = scan.shape_name_by_chart_name.attr("get")(chart_name, py::str(""));
        if (py::len(matched) == 0) continue;
        py::object candidates = candidates_by_name.attr("get")(matched);
        if (candidates.is_none()) {
            py::object records = call.ooxml_charts_by_shape_name.attr("get")(matched, py::list());
            if (py::len(records) != 0 && !sheet_name) sheet_name = host::text(out.sheet.attr("Name"));
            candidates = py::len(records) == 0 ? py::list() : candidates_of_sheet(records, sheet_name);
            candidates_by_name[matched] = candidates;
        }
        py::object index = offsets.attr("get")(matched, 0);
        Py_ssize_t i = index.cast<Py_ssize_t>();
        if (i < static_cast<Py_ssize_t>(py::len(candidates))) {
            out.ooxml_by_chart_name[chart_name] = candidates[index];
            offsets[matched] = py::int_(i + 1);
        }
    }
}

}  // namespace

bool survey_sheet(Call& call, py::handle sheet, Sheet& out) {
    out.sheet = py::reinterpret_borrow<py::object>(sheet);
    auto failure = host::capture([&] {
        out.charts = out.sheet.attr("getCharts")();
        out.chart_names = out.charts.attr("getElementNames")();
        out.draw_page = out.sheet.attr("getDrawPage")();
        out.top_chart_persist_names = py::set();
        out.ooxml_by_chart_name = py::dict();

        ShapeScan scan;
        long long count = host::to_ll(out.draw_page.attr("getCount")());
        for (long long index = 0; index < count; ++index) {
            host::silently([&] { scan_shape(scan, out.draw_page, index); });
        }
        for (auto item : scan.top_chart_shape_by_geometry) {
            host::silently([&] {
                py::str persist_name = host::attr_text(item.second, "PersistName");
                if (py::len(persist_name) != 0) out.top_chart_persist_names.add(persist_name);
            });
        }
        match_saved_charts(call, scan, out);
    });
    if (!failure) return true;
    // An unset log_fn skips the sheet quietly. With one set, a failure here (the Name read, the
    // error's text, the call) is the outer guard's. The name is read first, in a statement of
    // its own: the operands of one + expression are evaluated in no fixed order.
    if (!host::is_set(call.log_fn)) return false;
    py::str sheet_name = host::text(out.sheet.attr("Name"));
    py::str message = host::error_text(*failure);
    call.log_fn(py::str("[UNO CHART INSPECT] sheet=") + sheet_name + py::str(" getCharts failed: ") +
                message);
    return false;
}

}  // namespace plotlens::inspect
