// The chart walk of one sheet: one chart_info per reported chart, its steps in a fixed order
// inside the chart-level guard, the final enrichment after it, then the append.
#include "plotlens/host.hpp"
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
        bool filtered = py::len(sheet.top_chart_persist_names) != 0;
        if (filtered && !sheet.top_chart_persist_names.contains(host::text(name))) continue;
        Chart chart;
        chart.chart_name = py::reinterpret_borrow<py::object>(name);
        chart.info = initial_record(sheet, name);

        bool early_end = false;
        try {
            chart.table_chart = sheet.charts.attr("getByName")(chart.chart_name);
            draw_page_pass(call, sheet, chart);
            geometry_property_probe(call, chart);
            read_source_ranges(call, chart);
            if (!read_embedded_document(call, chart)) {
                early_end = true;
            } else {
                read_legacy_diagram(call, chart);
                chart2_walk(call, chart);
                complete_live_data(call, chart);
                read_title_legend(call, chart);
            }
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            chart.info["error"] = host::error_text(e);
            py::object format = py::module_::import("traceback").attr("format_exception");
            chart.info["traceback"] =
                py::str("").attr("join")(format(e.type(), e.value(), e.trace()));
        }
        if (early_end) continue;
        final_enrichment(call, chart);
        call.result.append(chart.info);
    }
}

}  // namespace plotlens::inspect
