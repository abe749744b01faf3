// The chart2 walk: per coordinate system the categories, for the first one the legacy axes,
// then every data series of every chart type.
#include "plotlens/host.hpp"
#include "plotlens/inspect/inspect.hpp"

#include <array>

namespace plotlens::inspect {

namespace {

// The categories of the coordinate system's x axis (dimension 0, axis index 0).
void categories_step(Chart& chart, py::handle coordinate_system) {
    py::dict& info = chart.info;
    host::guarded(info, "categoriesError", [&] {
        py::object axis = coordinate_system.attr("getAxisByDimension")(0, 0);
        if (axis.is_none()) return;
        // Scatter and bubble charts have a ScaleData whose Categories is None.
        py::object categories = axis.attr("getScaleData")().attr("Categories");
        if (categories.is_none()) return;
        py::dict categories_info;
        host::guarded(categories_info, "valuesError", [&] {
            py::object values = categories.attr("getValues")();
            if (values.is_none()) return;
            host::guarded(categories_info, "sourceRangeError", [&] {
                categories_info["sourceRange"] =
                    host::text(values.attr("getSourceRangeRepresentation")());
            });
            host::silently([&] { categories_info["role"] = host::text(values.attr("Role")); });
            host::guarded(categories_info, "dataError", [&] {
                // A None result cannot be walked and so fails the read.
                py::list data;
                for (py::handle item : values.attr("getData")()) data.append(item);
                categories_info["data"] = data;
            });
        });
        host::guarded(categories_info, "labelError", [&] {
            py::object label = categories.attr("getLabel")();
            if (label.is_none()) return;
            host::guarded(categories_info, "labelSourceRangeError", [&] {
                categories_info["labelSourceRange"] =
                    host::text(label.attr("getSourceRangeRepresentation")());
            });
        });
        info["categories"] = categories_info;
    });
}

// Scale-related axis properties: the name, lower-cased, holds one of these words.
bool scale_property(const py::str& name) {
    static constexpr std::array<const char*, 6> words = {"min",    "max",    "step",
                                                         "auto",   "number", "format"};
    py::object lower = name.attr("lower")();
    for (const char* word : words) {
        if (host::contains(lower, word)) return true;
    }
    return false;
}

// Plain values stay as they are; structures, enums, sequences and objects become their text.
py::object axis_value(py::handle value) {
    PyObject* v = value.ptr();
    if (value.is_none() || PyUnicode_Check(v) || PyLong_Check(v) || PyFloat_Check(v)) {
        return py::reinterpret_borrow<py::object>(value);
    }
    return host::text(value);
}

py::dict axis_record(py::handle axis) {
    py::dict axis_result;
    host::guarded(axis_result, "propertiesError", [&] {
        py::object properties = axis.attr("getPropertySetInfo")().attr("getProperties")();
        for (py::handle property : properties) {
            host::check_signals();
            py::str name = host::text(property.attr("Name"));
            if (!scale_property(name)) continue;
            auto error = host::contain([&] {
                axis_result[name] = axis_value(axis.attr("getPropertyValue")(name));
            });
            if (error) axis_result[name + py::str("Error")] = *error;
        }
    });
    return axis_result;
}

// The older API's four axes, read again from the chart document once per chart.
void legacy_axes_step(Chart& chart) {
    py::dict& info = chart.info;
    host::guarded(info, "legacyAxesError", [&] {
        py::object legacy = chart.chart_doc.attr("getDiagram")();
        py::dict legacy_axes;
        for (const char* candidate : {"XAxis", "YAxis", "SecondaryXAxis", "SecondaryYAxis"}) {
            // A failing read (a None diagram included) or a None axis skips the candidate.
            py::object axis = py::none();
            if (!host::silently([&] { axis = legacy.attr(candidate); })) continue;
            if (axis.is_none()) continue;
            legacy_axes[candidate] = axis_record(axis);
        }
        info["legacyAxes"] = legacy_axes;
    });
}

void series_of_chart_type(Call& call, Chart& chart, Py_ssize_t system_index,
                          Py_ssize_t type_index, const py::object& chart_type,
                          py::list& series_result) {
    py::str type_name("");
    host::silently([&] { type_name = host::text(chart_type.attr("getChartType")()); });
    py::object data_series;
    // A failing call means no series; a None result is walked and so ends the whole walk.
    if (!host::silently([&] { data_series = chart_type.attr("getDataSeries")(); })) return;
    Py_ssize_t position = 0;
    for (py::handle element : data_series) {
        host::check_signals();
        Series series;
        series.series = py::reinterpret_borrow<py::object>(element);
        series.chart_type = chart_type;
        series.type_name = type_name;
        series.position = position;
        series.info["coordinateSystemIndex"] = system_index;
        series.info["chartTypeIndex"] = type_index;
        series.info["seriesIndex"] = position;
        series.info["chartType"] = type_name;
        series.info["sequences"] = py::list();
        // Independent substring tests: one name may take several branches.
        if (host::contains(type_name, "ScatterChartType")) scatter_settings(call, chart, series);
        if (host::contains(type_name, "BubbleChartType")) bubble_settings(call, chart, series);
        if (host::contains(type_name, "NetChartType") ||
            host::contains(type_name, "RadarChartType")) {
            radar_settings(call, chart, series);
        }
        if (host::contains(type_name, "LineChartType")) line_settings(call, chart, series);
        series_appearance(call, chart, series);
        series_result.append(series.info);
        ++position;
    }
}

}  // namespace

void chart2_walk(Call& call, Chart& chart) {
    py::list series_result;
    host::guarded(chart.info, "seriesError", [&] {
        // Neither result is tested for None: the next call or the walk then fails the walk.
        py::object diagram = chart.chart_doc.attr("getFirstDiagram")();
        py::object systems = diagram.attr("getCoordinateSystems")();
        Py_ssize_t system_index = 0;
        for (py::handle element : systems) {
            host::check_signals();
            py::object coordinate_system = py::reinterpret_borrow<py::object>(element);
            categories_step(chart, coordinate_system);
            if (system_index == 0) legacy_axes_step(chart);
            py::object chart_types = coordinate_system.attr("getChartTypes")();
            Py_ssize_t type_index = 0;
            for (py::handle type_element : chart_types) {
                py::object chart_type = py::reinterpret_borrow<py::object>(type_element);
                series_of_chart_type(call, chart, system_index, type_index, chart_type,
                                     series_result);
                ++type_index;
            }
            ++system_index;
        }
        chart.info["series"] = series_result;
    });
}

}  // namespace plotlens::inspect
