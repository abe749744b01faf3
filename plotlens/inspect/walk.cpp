// The chart walk of one sheet: one chart_info per reported chart, its steps in a fixed order
// inside the chart-level guard, the final enrichment after it, then the append.
#include "plotlens/host.hpp"
#include "plotlens/inspect/guards.hpp"
#include "plotlens/inspect/inspect.hpp"

namespace plotlens::inspect {

namespace {

py::dict initial_record(const Sheet& sheet, py::handle chart_name) {
    py::dict info;
    info["name"] = host::text(chart_name);
    info["sheet"] = host::text(sheet.sheet.attr("Name"));
    info["shape"] = py::none();
    info["drawPageShapes"] = py::list();
    info["ranges"] = py::list();
    info["hasColumnHeaders"] = false;
    info["hasRowHeaders"] = false;
    info["diagramType"] = py::str("");
    info["title"] = py::str("");
    info["hasMainTitle"] = false;
    info["hasLegend"] = false;
    return info;
}

}  // namespace

void walk_charts(Call& call, Sheet& sheet) {
    for (py::handle name : sheet.chart_names) {
        // The top-chart filter; its truth test, text form and set test are the outer guard's.
        if (host::truthy(sheet.top_chart_persist_names)) {
            if (!host::contains(sheet.top_chart_persist_names, host::text(name))) continue;
        }
        Chart chart;
        chart.chart_name = py::reinterpret_borrow<py::object>(name);
        chart.info = initial_record(sheet, name);

        // The chart-level guard: a failure ends this chart's steps only.
        bool early_end = false;
        constexpr int guard_line = __LINE__;
        auto failure = host::capture([&] {
            chart.table_chart = sheet.charts.attr("getByName")(chart.chart_name);
            draw_page_pass(call, sheet, chart);
            geometry_property_probe(call, chart);
            read_source_ranges(call, chart);
            // Without an embedded document the record is appended there and the chart ends.
            if (!read_embedded_document(call, chart)) {
                early_end = true;
                return;
            }
            read_legacy_diagram(call, chart);
            chart2_walk(call, chart);
            complete_live_data(call, chart);
            read_title_legend(call, chart);
        });
        if (early_end) continue;
        // The handler itself is unguarded: a failure forming or storing these ends the call.
        if (failure) {
            chart.info["error"] = host::error_text(*failure);
            chart.info["traceback"] = trace_text(*failure, "walk_charts", guard_line);
        }
        final_enrichment(call, chart);
        call.result.append(chart.info);
    }
}

}  // namespace plotlens::inspect
