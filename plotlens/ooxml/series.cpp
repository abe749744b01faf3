// The series of bar, line, pie, doughnut and 3-D area charts, one ooxml_series each.
#include "plotlens/ooxml/chart_text.hpp"
#include "plotlens/ooxml/chart_values.hpp"
#include "plotlens/ooxml/sections.hpp"

namespace plotlens::ooxml {

namespace {

// The chart elements whose series are listed, in listing order, with the kind their series carry.
// 2-D area charts are left out: they are reported by their settings only.
constexpr std::array<std::string_view, 5> kTags{"barChart", "lineChart", "pieChart", "doughnutChart",
                                                 "area3DChart"};
constexpr std::array<const char*, 5> kKinds{"bar", "line", "pie", "doughnut", "area"};

// Every integer reading of a series is guarded: a bad text leaves the value out.
std::optional<py::object> guarded_int(const Element* e) {
    const std::string_view* v = val_of(e);
    if (!v) return std::nullopt;
    return int_or_fail(*v);
}

// Flag of a data-labels child: None when the child or its `val` is missing.
py::object label_flag(const Element& labels, std::string_view name) { return flag_val(c_child(labels, name)); }

bool non_empty(const std::string_view* t) { return t && !t->empty(); }

py::dict read_data_labels(const Element& labels) {
    const Element* separator = c_child(labels, "separator");
    const Element* position = c_child(labels, "dLblPos");
    py::dict d;
    d["showValue"] = label_flag(labels, "showVal");
    d["showCategoryName"] = label_flag(labels, "showCatName");
    d["showSeriesName"] = label_flag(labels, "showSerName");
    d["showPercent"] = label_flag(labels, "showPercent");
    d["showLegendKey"] = label_flag(labels, "showLegendKey");
    d["showLeaderLines"] = label_flag(labels, "showLeaderLines");
    d["separator"] = separator ? str_or_none(text(*separator)) : py::none();
    d["position"] = text_val(position);
    py::list items;
    for (const Element* label : labels.children) {
        if (label->local != "dLbl" || label->ns != NS_C) continue;
        auto idx = guarded_int(c_child(*label, "idx"));
        if (!idx) continue;
        // A label is listed only for its manual layout.
        py::object layout = read_manual_layout(label);
        if (layout.is_none()) continue;
        py::dict item;
        item["idx"] = *idx;
        item["layout"] = layout;
        items.append(item);
    }
    if (py::len(items) > 0) d["items"] = items;
    return d;
}

// A data point's fill: the first of srgb, scheme, system, scrgb, preset that gives a colour. A
// system colour without a usable text ends the search.
py::object point_fill_color(const Element& solid_fill) {
    const Element* srgb = child(solid_fill, NS_A, "srgbClr");
    const Element* scheme = child(solid_fill, NS_A, "schemeClr");
    const Element* sys = child(solid_fill, NS_A, "sysClr");
    const Element* scrgb = child(solid_fill, NS_A, "scrgbClr");
    const Element* preset = child(solid_fill, NS_A, "prstClr");
    auto simple = [](const char* type, std::string_view value) {
        py::dict c;
        c["type"] = type;
        c["value"] = host::str_of(value);
        return c;
    };
    if (const std::string_view* v = val_of(srgb); non_empty(v)) return simple("srgb", *v);
    if (const std::string_view* v = val_of(scheme); non_empty(v)) return simple("scheme", *v);
    if (sys) {
        const std::string_view* v = get(*sys, "lastClr");
        if (!non_empty(v)) v = get(*sys, "val");
        if (non_empty(v)) return simple("system", *v);
        return py::none();
    }
    if (scrgb) {
        py::dict c;
        c["type"] = "scrgb";
        c["r"] = str_or_none(get(*scrgb, "r"));
        c["g"] = str_or_none(get(*scrgb, "g"));
        c["b"] = str_or_none(get(*scrgb, "b"));
        return c;
    }
    if (const std::string_view* v = val_of(preset); non_empty(v)) return simple("preset", *v);
    return py::none();
}

py::dict read_one_series(const Element& ser, long long index, const char* kind, const py::object& hole,
                         const py::object& first_slice) {
    py::dict s;
    s["index"] = index;
    s["kind"] = kind;
    if (const Element* labels = c_child(ser, "dLbls")) s["dataLabels"] = read_data_labels(*labels);
    py::list points;
    s["points"] = points;
    if (!hole.is_none()) s["holeSize"] = hole;
    if (!first_slice.is_none()) s["firstSliceAngle"] = first_slice;
    if (auto idx = guarded_int(c_child(ser, "idx"))) s["idx"] = *idx;
    if (auto order = guarded_int(c_child(ser, "order"))) s["order"] = *order;

    if (const Element* sp_pr = c_child(ser, "spPr")) {
        if (const Element* fill = a_child(sp_pr, "solidFill")) {
            py::object color = solid_fill_color(*fill);
            if (!color.is_none()) s["fillColor"] = color;
        }
        if (const Element* ln = a_child(sp_pr, "ln")) {
            py::dict line;
            if (const std::string_view* w = get(*ln, "w")) {
                if (auto emu = int_or_fail(*w)) {
                    line["widthEmu"] = *emu;
                    // The host's own int / float division; a width beyond a double fails the part.
                    PyObject* pt = PyNumber_TrueDivide(emu->ptr(), py::float_(12700.0).ptr());
                    if (!pt) throw py::error_already_set();
                    line["widthPt"] = py::reinterpret_steal<py::object>(pt);
                }
            }
            if (const Element* fill = a_child(ln, "solidFill")) {
                py::object color = solid_fill_color(*fill);
                if (!color.is_none()) line["color"] = color;
            }
            if (py::len(line) > 0) s["line"] = line;
        }
    }

    const Element* marker = c_child(ser, "marker");
    s["markerPresent"] = marker != nullptr;
    if (marker) {
        py::dict m;
        if (const std::string_view* sym = val_of(c_child(*marker, "symbol"))) m["symbol"] = host::str_of(*sym);
        if (auto size = guarded_int(c_child(*marker, "size"))) m["size"] = *size;
        if (py::len(m) > 0) s["marker"] = m;
    }

    for (const Element* dpt : ser.children) {
        if (dpt->local != "dPt" || dpt->ns != NS_C) continue;
        py::dict p;
        if (auto idx = guarded_int(c_child(*dpt, "idx"))) p["idx"] = *idx;
        if (const Element* fill = a_child(c_child(*dpt, "spPr"), "solidFill")) {
            py::object color = point_fill_color(*fill);
            if (!color.is_none()) p["fillColor"] = color;
        }
        if (py::len(p) > 0) points.append(p);
    }
    return s;
}

}  // namespace

void read_series(const Element& root, py::dict chart) {
    py::list out = chart["series"];
    long long series_index = 0;
    const auto found = c_descendants(root, kTags);
    for (size_t row = 0; row < kTags.size(); ++row) {
        const char* kind = kKinds[row];
        const bool doughnut = kTags[row] == "doughnutChart";
        for (const Element* ch : found[row]) {
            // Only a doughnut's own hole size and first-slice angle are read; a pie's angle is not.
            py::object hole = py::none(), first_slice = py::none();
            if (doughnut) {
                if (auto v = guarded_int(c_child(*ch, "holeSize"))) hole = *v;
                if (auto v = guarded_int(c_child(*ch, "firstSliceAng"))) first_slice = *v;
            }
            for (const Element* ser : ch->children) {
                if (ser->local != "ser" || ser->ns != NS_C) continue;
                out.append(read_one_series(*ser, series_index, kind, hole, first_slice));
                ++series_index;
            }
        }
    }
}

}  // namespace plotlens::ooxml
