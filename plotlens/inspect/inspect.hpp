#pragma once
// The live chart inspector: the working values of one inspect_charts call, one sheet and one
// chart, and the steps of the chart walk in the order the walk runs them. Every step only reads
// the document; records are the host's own dicts and lists.
#include <pybind11/pybind11.h>

#include <optional>

namespace plotlens::inspect {

namespace py = pybind11;

// One inspect_charts call.
struct Call {
    py::object doc;
    py::object sheets;   // doc.Sheets, read once
    py::object log_fn;   // may be None
    py::list result;     // chart_info records in walk order
    py::dict ooxml_charts_by_shape_name;  // drawing shape name -> list of saved chart records
};

// The survey of one sheet; read by every chart of that sheet.
struct Sheet {
    py::object sheet;
    py::object charts;        // sheet.getCharts()
    py::object chart_names;   // charts.getElementNames(), in UNO's order
    py::object draw_page;     // sheet.getDrawPage(), shared by every chart's draw-page pass
    py::set top_chart_persist_names;
    py::dict ooxml_by_chart_name;  // chart name text -> paired ooxml_chart
};

// One reported chart.
struct Chart {
    py::object chart_name;   // as the chart collection listed it
    py::dict info;           // chart_info
    py::object table_chart;  // charts.getByName(chart_name)
    py::object chart_doc;    // table_chart.getEmbeddedObject(); None for the early end
    // The legacy diagram of chart_doc.getDiagram(): None when the call gave None, nullopt when
    // the call failed or did not run.
    std::optional<py::object> diagram;
    // The last shape the draw-page pass fetched and the last shape_info it began: the subject of
    // the geometry-property probe. Both None when this chart's pass began no record.
    py::object last_shape = py::none();
    py::object last_shape_info = py::none();
};

// One data series inside the chart2 walk.
struct Series {
    py::dict info;            // series_info
    py::object series;        // the chart2 data series
    py::object chart_type;    // its chart type object
    py::str type_name;        // chart_type.getChartType() as text, "" when that read failed
    Py_ssize_t position = 0;  // "seriesIndex": position within its chart type
};

// Sheet survey: false when the survey failed (logged, the sheet contributes nothing).
bool survey_sheet(Call& call, py::handle sheet, Sheet& out);              // survey.cpp
// The chart walk of one surveyed sheet: appends its chart_info records to call.result.
void walk_charts(Call& call, Sheet& sheet);                                // walk.cpp

// Draw-page pass over every shape (shape records, anchors, geometry fallback, chart-shape match,
// saved-chart styles), in its own guard "drawPageError".
void draw_page_pass(Call& call, const Sheet& sheet, Chart& chart);         // draw_page.cpp
// The geometry-property probe on the pass's last shape record.
void geometry_property_probe(Call& call, Chart& chart);                    // draw_page.cpp

// Source ranges and header flags.
void read_source_ranges(Call& call, Chart& chart);                         // diagram.cpp
// chart_doc = getEmbeddedObject(); false for the early end (the record is then appended here).
bool read_embedded_document(Call& call, Chart& chart);                     // diagram.cpp
// The legacy diagram step, in its guard "diagramError".
void read_legacy_diagram(Call& call, Chart& chart);                        // diagram.cpp

// The chart2 walk: categories, legacy axes and the series list, in its guard "seriesError".
void chart2_walk(Call& call, Chart& chart);                                // chart2.cpp

// Type-specific settings of one series, each run when the type name says so.
void scatter_settings(Call& call, Chart& chart, Series& series);           // series_settings.cpp
void bubble_settings(Call& call, Chart& chart, Series& series);            // series_settings.cpp
void radar_settings(Call& call, Chart& chart, Series& series);             // series_settings.cpp
void line_settings(Call& call, Chart& chart, Series& series);              // series_settings.cpp
// Appearance and data sequences of every series, ending with the saved scatter x/y completion.
void series_appearance(Call& call, Chart& chart, Series& series);          // series_appearance.cpp

// Live data completion through the chart-data services, then title and legend.
void complete_live_data(Call& call, Chart& chart);                         // completion.cpp
void read_title_legend(Call& call, Chart& chart);                          // completion.cpp
// Final bubble and radar enrichment; runs after the chart-level guard, also after a failure.
void final_enrichment(Call& call, Chart& chart);                           // completion.cpp

}  // namespace plotlens::inspect
