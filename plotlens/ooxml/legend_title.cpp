// Legend, chart title, plot-area layout, axis titles and the labels of the first category axis.
#include "plotlens/host.hpp"
#include "plotlens/ooxml/chart_text.hpp"
#include "plotlens/ooxml/sections.hpp"

namespace plotlens::ooxml {

namespace {

py::dict read_legend(const Element& root) {
    py::dict info;
    const Element* legend = find(root, ".//c:legend");
    if (!legend) {
        info["present"] = false;
        return info;
    }
    info["present"] = true;
    // Any text is kept as written, the empty one included.
    if (const Element* pos = find(*legend, "./c:legendPos"))
        if (const std::string_view* v = get(*pos, "val")) info["position"] = host::str_of(*v);
    py::object layout = read_manual_layout(legend);
    if (!layout.is_none()) info["layout"] = layout;
    return info;
}

// The first c:title at any depth: the chart's own title precedes the plot area, so an axis title
// stands in only when the chart has none.
void read_title(const Element& root, py::dict chart) {
    const Element* title = find(root, ".//c:title");
    if (!title) return;
    py::dict info;
    apply_title_text(*title, info);
    apply_run_style(*title, {".//a:rPr", ".//a:defRPr"}, info);
    py::object layout = read_manual_layout(title);
    if (!layout.is_none()) info["layout"] = layout;
    chart["title"] = info;
}

// Titles of every axis of one kind; only the exact position text picks the secondary key, and a
// later axis replaces an earlier one under the same key.
void read_axis_titles(const Element& root, std::string_view axis_path, const char* secondary_pos,
                      const char* primary_key, const char* secondary_key, py::dict titles) {
    for (const Element* axis : findall(root, axis_path)) {
        const Element* t = find(*axis, "./c:title");
        if (!t) continue;
        const std::string_view* pos = nullptr;
        if (const Element* ax_pos = find(*axis, "./c:axPos")) pos = get(*ax_pos, "val");
        bool secondary = pos && *pos == secondary_pos;
        titles[secondary ? secondary_key : primary_key] = read_axis_title(t);
    }
}

py::dict read_axis_labels(const Element& axis) {
    py::object rotation = py::none();
    // Rotations are stored in 1/60000 degree and must be whole numbers.
    if (const Element* body = find(axis, "./c:txPr/a:bodyPr"))
        if (const std::string_view* rot = get(*body, "rot"))
            if (auto deg = try_scaled(*rot, 60000.0)) rotation = *deg;
    py::dict labels;
    labels["explicitRotation"] = rotation;
    labels["majorTickMark"] = val_text(find(axis, "./c:majorTickMark"));
    labels["minorTickMark"] = val_text(find(axis, "./c:minorTickMark"));
    return labels;
}

}  // namespace

void read_legend_title_axis_titles(const Element& root, py::dict chart) {
    chart["legend"] = read_legend(root);
    read_title(root, chart);
    py::object plot_layout = read_manual_layout(find(root, ".//c:plotArea"));
    if (!plot_layout.is_none()) chart["plotAreaLayout"] = plot_layout;

    // Filled in place: the record already holds "axisTitles" and "xAxisLabels" at their places.
    py::dict titles = chart["axisTitles"];
    read_axis_titles(root, ".//c:catAx", "t", "x", "secondaryX", titles);
    read_axis_titles(root, ".//c:valAx", "r", "y", "secondaryY", titles);

    // Date and series axes give neither titles nor labels here.
    if (const Element* first_cat = find(root, ".//c:catAx"))
        chart["xAxisLabels"] = read_axis_labels(*first_cat);
}

}  // namespace plotlens::ooxml
