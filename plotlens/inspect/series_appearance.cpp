// Series appearance (axis, colours, line, symbol) and its labelled data sequences.
#include "plotlens/cell_geometry.hpp"
#include "plotlens/host.hpp"
#include "plotlens/inspect/inspect.hpp"
#include "plotlens/inspect/saved_series.hpp"

namespace plotlens::inspect {

namespace {

// Every item of a data sequence's getData(), unchanged; nothing is stored when the walk fails.
py::list sequence_items(const py::object& sequence) {
    py::object data = sequence.attr("getData")();
    py::list items;
    for (py::handle item : data) items.append(item);
    return items;
}

// Each of the five keys is a separate silent read: a failed one leaves only its key out, so the
// record may come back empty.
py::dict symbol_record(const py::object& symbol) {
    py::dict out;
    host::silently([&] { out["style"] = host::text(symbol.attr("Style")); });
    host::silently([&] { out["standardSymbol"] = host::to_int(symbol.attr("StandardSymbol")); });
    host::silently([&] { out["size"] = size_record(symbol.attr("Size")); });
    host::silently([&] { out["borderColor"] = host::to_int(symbol.attr("BorderColor")); });
    host::silently([&] { out["fillColor"] = host::to_int(symbol.attr("FillColor")); });
    return out;
}

// The values part and the label part sit in separate guards, so a failing getValues still lets the
// label be read. A None from either getter leaves its keys out with no error key.
py::dict sequence_record(const py::object& labelled, Py_ssize_t index) {
    py::dict out;
    out["index"] = py::int_(index);
    host::guarded(out, "valuesError", [&] {
        py::object values = labelled.attr("getValues")();
        if (values.is_none()) return;
        // A failed range text is recorded under its own key, and the role and data reads still
        // run.
        host::guarded(out, "valuesSourceRangeError", [&] {
            out["valuesSourceRange"] = host::text(values.attr("getSourceRangeRepresentation")());
        });
        host::silently([&] { out["valuesRole"] = host::text(values.attr("Role")); });
        host::guarded(out, "valuesDataError", [&] { out["valuesData"] = sequence_items(values); });
    });
    host::guarded(out, "labelError", [&] {
        py::object label = labelled.attr("getLabel")();
        if (label.is_none()) return;
        host::guarded(out, "labelSourceRangeError", [&] {
            out["labelSourceRange"] = host::text(label.attr("getSourceRangeRepresentation")());
        });
        host::guarded(out, "labelDataError", [&] { out["labelData"] = sequence_items(label); });
    });
    return out;
}

// The series' "sequences" list, created when the key is absent.
py::object sequences_list(py::dict& info) {
    if (info.contains("sequences")) return info["sequences"];
    py::list list;
    info["sequences"] = list;
    return list;
}

// Saved x/y values of a scatter series stand in for a role the live series lacks. Unguarded:
// records of an unexpected shape end the chart's series walk.
void complete_saved_xy(Chart& chart, Series& series) {
    py::dict& info = series.info;
    py::set roles;
    // Only record entries count, and a missing, None or empty role is stored as "", so it can
    // never match "values-x" or "values-y" below.
    for (py::handle entry : host::get(info, "sequences", py::list())) {
        if (!host::is_record(entry)) continue;
        py::object role = host::get(entry, "valuesRole");
        roles.add(role.is_none() || !host::truthy(role) ? py::str("") : host::text(role));
    }

    // The saved entry is picked by the series' position within its chart type. A missing
    // scatterStyle or a too-short saved list yields an empty record, and then neither saved list
    // is truthy and nothing is added.
    py::object record = host::record_or_empty(chart.info, "scatterStyle");
    py::object entry = saved::series_entry(record, series.position);
    py::object saved_x = host::get(entry, "xValues");
    py::object saved_y = host::get(entry, "yValues");

    // Each role is added only when the live series lacks it and the saved list is non-empty.
    // Example: live roles {"values-y"}, one existing sequence and saved xValues [1, 2, 3]: one
    // record is appended with index 1, role "values-x" and data [1, 2, 3].
    for (auto [role, values] : {std::pair{"values-x", &saved_x}, std::pair{"values-y", &saved_y}}) {
        if (roles.contains(py::str(role)) || !host::truthy(*values)) continue;
        py::object list = sequences_list(info);
        py::dict added;
        added["index"] = py::int_(py::len(list));
        added["valuesRole"] = py::str(role);
        added["valuesData"] = *values;
        list.attr("append")(added);
    }
}

}  // namespace

void series_appearance(Call&, Chart& chart, Series& series) {
    py::dict& info = series.info;
    const py::object& s = series.series;

    // The axis index and colour record an error key when they fail; the four reads after them just
    // omit their key.
    host::guarded(info, "attachedAxisIndexError",
                  [&] { info["attachedAxisIndex"] = host::to_int(s.attr("AttachedAxisIndex")); });
    host::guarded(info, "colorError", [&] { info["color"] = host::to_int(s.attr("Color")); });
    host::silently([&] { info["borderColor"] = host::to_int(s.attr("BorderColor")); });
    host::silently([&] { info["transparency"] = host::to_int(s.attr("Transparency")); });
    host::silently([&] { info["lineColor"] = host::to_int(s.attr("LineColor")); });
    host::silently([&] { info["lineWidth"] = host::to_int(s.attr("LineWidth")); });

    host::guarded(info, "symbolError", [&] {
        py::object symbol = s.attr("Symbol");
        if (symbol.is_none()) return;
        info["symbol"] = symbol_record(symbol);
    });

    // index starts at 0 and follows getDataSequences order. A failure partway keeps the records
    // already appended and records sequencesError.
    host::guarded(info, "sequencesError", [&] {
        py::object labelled_sequences = s.attr("getDataSequences")();
        Py_ssize_t index = 0;
        for (py::handle element : labelled_sequences) {
            host::check_signals();
            py::object labelled = py::reinterpret_borrow<py::object>(element);
            py::dict record = sequence_record(labelled, index++);
            info["sequences"].attr("append")(record);
        }
    });

    // This is a substring test, so any type name containing ScatterChartType qualifies. A type
    // name left as "" after a failed read never does. Here the call runs outside any guard.
    if (host::contains(series.type_name, "ScatterChartType")) complete_saved_xy(chart, series);
}

}  // namespace plotlens::inspect
