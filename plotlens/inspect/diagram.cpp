// Source ranges, header flags, the embedded chart document and the legacy diagram.
#include "plotlens/cell_geometry.hpp"
#include "plotlens/functions.hpp"
#include "plotlens/host.hpp"
#include "plotlens/inspect/inspect.hpp"

namespace plotlens::inspect {

namespace {

// The grouping of bar and area diagrams; Percent is tested first, as a diagram may report both.
py::str grouping(bool is_percent, bool is_stacked, const char* plain) {
    if (is_percent) return py::str("percentStacked");
    if (is_stacked) return py::str("stacked");
    return py::str(plain);
}

void bar_style(py::dict& info, py::handle diagram) {
    host::guarded(info, "barStyleError", [&] {
        bool is_percent = host::truthy(diagram.attr("Percent"));
        bool is_stacked = host::truthy(diagram.attr("Stacked"));
        bool is_vertical = host::truthy(diagram.attr("Vertical"));
        py::dict style;
        style["grouping"] = grouping(is_percent, is_stacked, "clustered");
        // The legacy API's Vertical means horizontal bars ("bar"); upright columns are "col".
        style["barDir"] = py::str(is_vertical ? "bar" : "col");
        info["barStyle"] = style;
    });
}

void area_style(py::dict& info, py::handle diagram) {
    host::guarded(info, "areaStyleError", [&] {
        bool is_percent = host::truthy(diagram.attr("Percent"));
        bool is_stacked = host::truthy(diagram.attr("Stacked"));
        py::dict style;
        style["grouping"] = grouping(is_percent, is_stacked, "standard");
        style["is3D"] = host::truthy(host::attr_or(diagram, "Dim3D", py::bool_(false)));
        info["areaStyle"] = style;
    });
}

// int(value or fallback): an unset, false, zero or empty value counts as the fallback.
py::int_ int_or(py::handle value, int fallback) {
    return host::truthy(value) ? host::to_int(value) : py::int_(fallback);
}

void scatter_style(py::dict& info, py::handle diagram) {
    host::guarded(info, "scatterStyleError", [&] {
        bool live_lines = host::truthy(host::attr_or(diagram, "Lines", py::bool_(false)));
        py::int_ live_spline_type = int_or(host::attr_or(diagram, "SplineType", py::int_(0)), 0);
        // SymbolType -2 is the office's AUTO symbol; 0 (a standard symbol) also counts as unset.
        py::int_ live_symbol_type =
            int_or(host::attr_or(diagram, "SymbolType", py::int_(-2)), -2);
        bool live_smooth = live_lines && !live_spline_type.equal(py::int_(0));
        // -3 is the office's SymbolType NONE.
        const char* live_marker = live_symbol_type.equal(py::int_(-3)) ? "none" : "auto";
        py::dict style;
        style["style"] =
            py::str(live_smooth ? "smoothMarker" : live_lines ? "lineMarker" : "marker");
        style["liveSmooth"] = live_smooth;
        style["liveMarker"] = py::str(live_marker);
        style["liveShowLine"] = live_lines;
        info["scatterStyle"] = style;
    });
}

}  // namespace

void read_source_ranges(Call& call, Chart& chart) {
    py::dict& info = chart.info;
    host::guarded(info, "rangesError", [&] {
        py::object ranges = chart.table_chart.attr("getRanges")();
        info["ranges"] = chart_ranges_to_info(call.doc, ranges, call.log_fn);
    });
    host::guarded(info, "columnHeadersError", [&] {
        info["hasColumnHeaders"] = host::truthy(chart.table_chart.attr("getHasColumnHeaders")());
    });
    host::guarded(info, "rowHeadersError", [&] {
        info["hasRowHeaders"] = host::truthy(chart.table_chart.attr("getHasRowHeaders")());
    });
}

bool read_embedded_document(Call& call, Chart& chart) {
    chart.chart_doc = chart.table_chart.attr("getEmbeddedObject")();
    if (chart.chart_doc.is_none()) {
        chart.info["embeddedObject"] = false;
        call.result.append(chart.info);
        return false;
    }
    chart.info["embeddedObject"] = true;
    return true;
}

void read_legacy_diagram(Call&, Chart& chart) {
    py::dict& info = chart.info;
    host::guarded(info, "diagramError", [&] {
        py::object diagram = chart.chart_doc.attr("getDiagram")();
        chart.diagram = diagram;
        if (diagram.is_none()) return;
        info["diagramType"] = get_chart_type(diagram);

        // Three separate tests, each on what "diagramType" holds when it is made.
        auto type_has = [&](const char* name) {
            return host::contains(py::object(info["diagramType"]), name);
        };
        if (type_has("BarDiagram")) bar_style(info, diagram);
        if (type_has("AreaDiagram")) area_style(info, diagram);
        if (type_has("XYDiagram")) scatter_style(info, diagram);

        host::guarded(info, "dataRowSourceError", [&] {
            py::object data_row_source = diagram.attr("DataRowSource");
            info["dataRowSource"] = host::text(data_row_source);
            // The enum's name (ROWS, COLUMNS); a value without one leaves the key out quietly.
            host::silently([&] {
                info["dataRowSourceValue"] = host::text(data_row_source.attr("value"));
            });
        });
        host::guarded(info, "diagramPositionError",
                      [&] { info["diagramPosition"] = point_record(diagram.attr("getPosition")()); });
        host::guarded(info, "diagramSizeError",
                      [&] { info["diagramSize"] = size_record(diagram.attr("getSize")()); });
    });
}

}  // namespace plotlens::inspect
