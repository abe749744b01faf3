// Live data completion, title and legend, and the final bubble and radar enrichment.
#include "plotlens/functions.hpp"
#include "plotlens/host.hpp"
#include "plotlens/inspect/inspect.hpp"

#include <initializer_list>
#include <utility>

namespace plotlens::inspect {

namespace {

using KeyPairs = std::initializer_list<std::pair<const char*, const char*>>;

// The value when truthy, else the fallback (the host's `value or fallback`).
py::object or_else(py::object value, py::object fallback) {
    return host::truthy(value) ? value : fallback;
}

// The chart's series records whose chart type text contains one of the names, in list order.
// The whole selection is made before anything is written, so a record of unexpected shape stops
// the pass before any series changes.
py::list series_of_kind(const py::dict& info, std::initializer_list<const char*> type_names) {
    py::list selected;
    py::object all = or_else(host::get(info, "series"), py::list());
    for (py::handle series_info : all) {
        py::object chart_type = host::get(series_info, "chartType");
        py::str type_text = chart_type.is_none() ? py::str("") : host::text(chart_type);
        for (const char* name : type_names) {
            if (host::contains(type_text, name)) {
                selected.append(series_info);
                break;
            }
        }
    }
    return selected;
}

// Copies the saved chart-level keys from style and the per-series keys from the saved entry at
// the series' position among the chart's series of that kind. Saved entries are taken by list
// position; their "idx" is not consulted.
void copy_saved_settings(const py::list& chart_series, py::handle saved_series, py::handle style,
                         KeyPairs style_keys, KeyPairs entry_keys) {
    Py_ssize_t index = 0;
    for (py::handle series_info : chart_series) {
        py::object persisted = index < static_cast<Py_ssize_t>(py::len(saved_series))
                                   ? py::reinterpret_borrow<py::object>(saved_series)[py::int_(index)]
                                   : py::object(py::dict());
        py::object target = py::reinterpret_borrow<py::object>(series_info);
        for (auto [key, source] : style_keys) target[key] = host::get(style, source);
        for (auto [key, source] : entry_keys) target[key] = host::get(persisted, source);
        ++index;
    }
}

}  // namespace

void complete_live_data(Call& call, Chart& chart) {
    // The table fallback only acts where the live-data fill left no real y values, so the order
    // of the two services matters.
    host::guarded(chart.info, "liveDataFallbackError", [&] {
        hydrate_chart_live_data(call.doc, chart.info);
        hydrate_chart_from_table_range(call.doc, chart.info);
    });
}

void read_title_legend(Call&, Chart& chart) {
    py::dict& info = chart.info;
    // A failure storing "titleError" belongs to the main-title guard around it.
    host::guarded(info, "mainTitleError", [&] {
        bool has_main_title = host::truthy(chart.chart_doc.attr("HasMainTitle"));
        info["hasMainTitle"] = has_main_title;
        if (!has_main_title) return;
        host::guarded(info, "titleError", [&] {
            py::object title_shape = chart.chart_doc.attr("getTitle")();
            py::object title = title_shape.attr("String");
            info["title"] = host::truthy(title) ? host::text(title) : py::str("");
        });
    });
    host::guarded(info, "legendError", [&] {
        info["hasLegend"] = host::truthy(chart.chart_doc.attr("HasLegend"));
    });
}

void final_enrichment(Call& call, Chart& chart) {
    const py::dict& info = chart.info;
    // A failing log_fn, or a failure forming the line, is not contained: it ends the call.
    host::guarded_log(call.log_fn, "[UNO BUBBLE FINAL ENRICH ERROR] ", [&] {
        py::object bubble_style = host::record_or_empty(info, "bubbleStyle");
        py::object bubble_series = host::get(bubble_style, "series");
        if (!host::truthy(bubble_series)) return;
        py::list chart_series = series_of_kind(info, {"BubbleChartType"});
        copy_saved_settings(chart_series, bubble_series, bubble_style,
                            {{"bubbleScale", "bubbleScale"},
                             {"bubbleShowNegBubbles", "showNegBubbles"},
                             {"bubbleSizeRepresents", "sizeRepresents"}},
                            {{"bubbleXFormula", "xFormula"},
                             {"bubbleYFormula", "yFormula"},
                             {"bubbleSizeFormula", "sizeFormula"},
                             {"bubbleShowSize", "showBubbleSize"},
                             {"bubbleHasDataLabels", "hasDataLabels"},
                             {"bubbleLabelPosition", "bubbleLabelPosition"}});
    });
    host::guarded_log(call.log_fn, "[UNO RADAR FINAL ENRICH ERROR] ", [&] {
        py::object radar_style = host::record_or_empty(info, "radarStyle");
        py::object radar_series = host::get(radar_style, "series");
        if (!host::truthy(radar_series)) return;
        py::list chart_series = series_of_kind(info, {"NetChartType", "RadarChartType"});
        copy_saved_settings(chart_series, radar_series, radar_style,
                            {{"radarStyle", "radarStyle"}},
                            {{"radarMarkerSymbol", "markerSymbol"},
                             {"radarMarkerSize", "markerSize"}});
    });
}

}  // namespace plotlens::inspect
