// Type-specific series settings: scatter, bubble, radar and line.
#include <string>

#include "plotlens/host.hpp"
#include "plotlens/inspect/inspect.hpp"
#include "plotlens/inspect/saved_series.hpp"

namespace plotlens::inspect {

namespace {

// The legacy diagram's data-row properties of `row`; None when the chart has no diagram.
py::object data_row(const Chart& chart, Py_ssize_t row) {
    if (!chart.diagram || chart.diagram->is_none()) return py::none();
    return chart.diagram->attr("getDataRowProperties")(py::int_(row));
}

}  // namespace

void scatter_settings(Call&, Chart& chart, Series& series) {
    py::dict& info = series.info;
    py::object record = host::record_or_empty(chart.info, "scatterStyle");
    py::object entry = saved::series_entry(record, series.position);
    bool saved_path = host::truthy(entry);

    info["scatterStyle"] = host::get(record, "style");
    if (saved_path) {
        info["scatterSmooth"] = py::bool_(host::truthy(host::get(entry, "smooth")));
        py::object marker = host::get(entry, "marker");
        info["scatterMarker"] = marker;
        // Saved entries carry the marker symbol, not a presence flag: the saved path applies the
        // live rule to it, so a missing symbol (the application's automatic marker) is present.
        info["scatterMarkerPresent"] = py::bool_(!marker.equal(py::str("none")));
        info["scatterShowLine"] = py::bool_(host::truthy(host::get(entry, "showLine")));
        return;
    }

    py::object marker = host::get(record, "liveMarker");
    info["scatterSmooth"] = py::bool_(host::truthy(host::get(record, "liveSmooth")));
    info["scatterMarker"] = marker;
    info["scatterMarkerPresent"] = py::bool_(!marker.equal(py::str("none")));

    bool show_line = host::truthy(host::get(record, "liveShowLine"));
    host::silently([&] {
        // The refinement belongs to charts with a legacy diagram; without one it changes nothing.
        if (!chart.diagram || chart.diagram->is_none()) return;
        // The series' own LineStyle, not a data row of the diagram: rows count across the chart
        // types of the diagram while the series position restarts in each one.
        py::str style = host::text(series.series.attr("LineStyle"));
        if (host::contains(style, "NONE")) {
            show_line = false;
        } else if (host::contains(style, "SOLID")) {
            show_line = true;
        }
    });
    info["scatterShowLine"] = py::bool_(show_line);
}

void bubble_settings(Call& call, Chart& chart, Series& series) {
    py::dict& info = series.info;
    py::object record = host::record_or_empty(chart.info, "bubbleStyle");
    py::object entry = saved::series_entry(record, series.position);

    info["bubbleScale"] = host::get(record, "bubbleScale");
    info["bubbleShowNegBubbles"] = host::get(record, "showNegBubbles");
    info["bubbleSizeRepresents"] = host::get(record, "sizeRepresents");
    info["bubbleXFormula"] = host::get(entry, "xFormula");
    info["bubbleYFormula"] = host::get(entry, "yFormula");
    info["bubbleSizeFormula"] = host::get(entry, "sizeFormula");
    info["bubbleShowSize"] = host::get(entry, "showBubbleSize");
    info["bubbleHasDataLabels"] = host::get(entry, "hasDataLabels");
    info["bubbleLabelPosition"] = host::get(entry, "bubbleLabelPosition");

    // The label probe: it only proves that the series' label settings can be read; nothing it
    // reads is kept.
    auto failure = host::contain([&] {
        py::object label = series.series.attr("getPropertyValue")("Label");
        for (const char* field : {"ShowNumber", "ShowNumberInPercent", "ShowCategoryName",
                                  "ShowLegendSymbol", "ShowCustomLabel", "ShowSeriesName"}) {
            host::attr_or(label, field, py::none());
        }
        host::silently([&] {
            py::object fields = series.series.attr("getPropertyValue")("CustomLabelFields");
            if (fields.is_none() || !host::truthy(fields)) return;
            for (py::handle element : fields) {
                py::object held = py::reinterpret_borrow<py::object>(element);
                for (const char* name :
                     {"String", "FieldType", "Guid", "CellRange", "DataLabelsRange"}) {
                    host::silently([&] { host::text(held.attr(name)); });
                }
            }
        });
        host::silently([&] { series.series.attr("getPropertyValue")("LabelPlacement"); });
    });
    // An unset log_fn costs nothing; a failing call belongs to the series walk.
    if (failure && host::is_set(call.log_fn)) {
        call.log_fn(host::str_of("[UNO BUBBLE LABEL CHECK ERROR] seriesIndex=" +
                                 std::to_string(series.position) + " error=") +
                    *failure);
    }
}

void radar_settings(Call&, Chart& chart, Series& series) {
    py::dict& info = series.info;
    py::object value = host::get(chart.info, "radarStyle");
    bool no_saved_record = !host::truthy(value);
    py::object record = no_saved_record ? py::dict() : value;
    py::object entry = saved::series_entry(record, series.position);

    info["radarStyle"] = host::get(record, "radarStyle");
    info["radarMarkerSymbol"] = host::get(entry, "markerSymbol");
    info["radarMarkerSize"] = host::get(entry, "markerSize");
    if (!no_saved_record) return;

    host::silently([&] {
        py::object row = data_row(chart, series.position);
        if (row.is_none()) return;
        py::int_ symbol_type = host::to_int(row.attr("SymbolType"));
        // -3 is the platform's symbol type for "no symbol".
        if (symbol_type.equal(py::int_(-3))) {
            info["radarStyle"] = py::str("standard");
            info["radarMarkerSymbol"] = py::str("none");
        } else {
            info["radarStyle"] = py::str("marker");
            info["radarMarkerSymbol"] = py::str("square");
            info["radarMarkerSize"] = py::int_(7);
        }
    });
}

void line_settings(Call&, Chart&, Series& series) {
    py::dict& info = series.info;
    const py::object& type = series.chart_type;
    host::silently([&] { info["curveStyle"] = host::text(type.attr("CurveStyle")); });
    host::silently([&] { info["curveResolution"] = host::to_int(type.attr("CurveResolution")); });
    host::silently([&] { info["splineOrder"] = host::to_int(type.attr("SplineOrder")); });
}

}  // namespace plotlens::inspect
