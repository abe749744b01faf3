// Chart-type settings of one chart part: bar, line, 3-D view and area (one step), scatter, bubble
// and radar with their series (the next step).
#include "plotlens/ooxml/chart_values.hpp"
#include "plotlens/ooxml/sections.hpp"

namespace plotlens::ooxml {

namespace {

// A 3-D view child's value: its int, its raw `val` text when that is not an int, or None.
py::object read_view3d_value(const Element& view3d, std::string_view name) {
    const std::string_view* v = val_of(c_child(view3d, name));
    if (!v) return py::none();
    if (auto i = int_or_fail(*v)) return *i;
    return host::str_of(*v);
}

// The scatter line is hidden when the series outline says a:noFill ("./c:spPr/a:ln/a:noFill").
bool line_no_fill(const Element* sp_pr) {
    const Element* ln = a_child(sp_pr, "ln");
    return a_child(ln, "noFill") != nullptr;
}

// The cached numbers below node, in the order the path query yields the points; a point without
// a number is dropped. Empty for nullptr.
py::list read_numeric_cache(const Element* node) {
    py::list out;
    if (!node) return out;
    // Points stand in the order the path query yields them; idx and ptCount are not read.
    for (const Element* pt : findall(*node, ".//c:numCache/c:pt")) {
        const Element* v = c_child(*pt, "v");
        const std::string_view* t = v ? text(*v) : nullptr;
        if (!t) continue;
        if (auto f = float_or_fail(*t)) out.append(*f);
    }
    return out;
}

// The text of the first formula below node; None for nullptr, no formula or an empty one.
py::object read_formula(const Element* node) {
    if (!node) return py::none();
    const Element* f = find(*node, ".//c:f");
    return f ? str_or_none(text(*f)) : py::none();
}

}  // namespace

void read_bar_line_view3d_area(const Element& root, py::dict chart) {
    constexpr std::array<std::string_view, 5> kTags{"barChart", "lineChart", "view3D", "areaChart",
                                                     "area3DChart"};
    const auto found = c_descendants(root, kTags);
    py::list bars = chart["barCharts"];
    for (const Element* bar : found[0]) {
        const Element* gap = c_child(*bar, "gapWidth");
        const Element* overlap = c_child(*bar, "overlap");
        const Element* grouping = c_child(*bar, "grouping");
        const Element* dir = c_child(*bar, "barDir");
        py::dict info;
        // A gap width or overlap that is not a whole number fails the whole chart part.
        info["gapWidth"] = int_val(gap);
        info["overlap"] = int_val(overlap);
        info["grouping"] = text_val(grouping);
        info["barDir"] = text_val(dir);
        bars.append(info);
    }

    py::list lines = chart["lineCharts"];
    for (size_t n = found[1].size(); n > 0; --n) {
        py::dict entry;
        entry["present"] = true;
        lines.append(entry);
    }

    chart["view3D"] = py::none();
    if (!found[2].empty()) {
        const Element* view = found[2].front();
        py::dict info;
        info["rotX"] = read_view3d_value(*view, "rotX");
        info["rotY"] = read_view3d_value(*view, "rotY");
        info["perspective"] = read_view3d_value(*view, "perspective");
        info["depthPercent"] = read_view3d_value(*view, "depthPercent");
        info["heightPercent"] = read_view3d_value(*view, "hPercent");
        info["rightAngleAxes"] = read_view3d_value(*view, "rAngAx");
        chart["view3D"] = info;
    }

    py::list areas;
    chart["areaCharts"] = areas;
    // Every 2-D area chart first, then every 3-D one, each group in document order.
    for (auto [which, is3d] : {std::pair{3, false}, std::pair{4, true}}) {
        for (const Element* area : found[which]) {
            const std::string_view* grouping = val_of(c_child(*area, "grouping"));
            py::dict info;
            info["grouping"] = grouping ? py::object(host::str_of(*grouping)) : py::str("standard");
            info["is3D"] = is3d;
            areas.append(info);
        }
    }
}

void read_scatter_bubble_radar(const Element& root, py::dict chart) {
    constexpr std::array<std::string_view, 3> kTags{"scatterChart", "bubbleChart", "radarChart"};
    const auto found = c_descendants(root, kTags);
    // Unguarded integer readings fail the chart part; reading order decides which error is told.
    py::list scatters;
    chart["scatterCharts"] = scatters;
    for (const Element* sc : found[0]) {
        py::dict info;
        const std::string_view* style = val_of(c_child(*sc, "scatterStyle"));
        info["style"] = str_or_none(style);
        py::list series;
        info["series"] = series;
        const bool marker_style = style && *style == "marker";
        for (const Element* ser : sc->children) {
            if (ser->local != "ser" || ser->ns != NS_C) continue;
            const Element* idx = c_child(*ser, "idx");
            const Element* smooth = c_child(*ser, "smooth");
            // The first symbol below any marker child, as the two-step path query finds it.
            const Element* symbol = find(*ser, "./c:marker/c:symbol");
            const Element* sp_pr = c_child(*ser, "spPr");
            py::dict s;
            s["idx"] = int_val(idx);
            // A smooth element without `val` means smooth; only its absence means not.
            const std::string_view* sv = val_of(smooth);
            s["smooth"] = smooth != nullptr && (!sv || flag_of(*sv));
            s["marker"] = text_val(symbol);
            s["showLine"] = !(marker_style || line_no_fill(sp_pr));
            s["xValues"] = read_numeric_cache(c_child(*ser, "xVal"));
            s["yValues"] = read_numeric_cache(c_child(*ser, "yVal"));
            series.append(s);
        }
        scatters.append(info);
    }

    py::list bubbles;
    chart["bubbleCharts"] = bubbles;
    for (const Element* bc : found[1]) {
        py::dict info;
        info["bubbleScale"] = int_val(c_child(*bc, "bubbleScale"));
        info["showNegBubbles"] = flag_val(c_child(*bc, "showNegBubbles"));
        info["sizeRepresents"] = text_val(c_child(*bc, "sizeRepresents"));
        py::list series;
        info["series"] = series;
        for (const Element* ser : bc->children) {
            if (ser->local != "ser" || ser->ns != NS_C) continue;
            const Element* labels = c_child(*ser, "dLbls");
            py::dict s;
            s["idx"] = int_val(c_child(*ser, "idx"));
            s["xFormula"] = read_formula(c_child(*ser, "xVal"));
            s["yFormula"] = read_formula(c_child(*ser, "yVal"));
            s["sizeFormula"] = read_formula(c_child(*ser, "bubbleSize"));
            s["showBubbleSize"] = labels ? flag_val(c_child(*labels, "showBubbleSize")) : py::none();
            s["hasDataLabels"] = labels != nullptr;
            s["bubbleLabelPosition"] = labels ? text_val(c_child(*labels, "dLblPos")) : py::none();
            series.append(s);
        }
        bubbles.append(info);
    }

    py::list radars;
    chart["radarCharts"] = radars;
    for (const Element* rc : found[2]) {
        py::dict info;
        info["radarStyle"] = text_val(c_child(*rc, "radarStyle"));
        py::list series;
        info["series"] = series;
        for (const Element* ser : rc->children) {
            if (ser->local != "ser" || ser->ns != NS_C) continue;
            const std::string_view* idx = val_of(c_child(*ser, "idx"));
            const Element* marker = c_child(*ser, "marker");
            py::dict s;
            // Without an index of its own a series takes its position in this radar chart.
            s["idx"] = idx ? int_of(*idx) : py::int_(py::len(series));
            s["markerSymbol"] = marker ? text_val(c_child(*marker, "symbol")) : py::none();
            s["markerSize"] = marker ? int_val(c_child(*marker, "size")) : py::none();
            series.append(s);
        }
        radars.append(info);
    }
}

}  // namespace plotlens::ooxml
