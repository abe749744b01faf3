// Value axes: scaling, units, identifier, position, tick marks, gridlines and the axis line.
#include "plotlens/host.hpp"
#include "plotlens/ooxml/chart_text.hpp"
#include "plotlens/ooxml/sections.hpp"

namespace plotlens::ooxml {

namespace {

// A "val" that exists (the empty text included) and reads as a fraction; otherwise no key.
void store_fraction(const Element* e, const char* key, py::dict info) {
    if (!e) return;
    const std::string_view* v = get(*e, "val");
    if (!v) return;
    if (auto f = try_fraction(*v)) info[key] = *f;
}

py::dict read_axis_line(const Element& axis) {
    py::dict line;
    const Element* sp_pr = find(axis, "./c:spPr");
    // "present" tells that shape properties exist, not that a line is drawn.
    line["present"] = sp_pr != nullptr;
    if (!sp_pr) return line;
    const Element* ln = find(*sp_pr, "./a:ln");
    if (!ln) return line;
    line["noFill"] = find(*ln, "./a:noFill") != nullptr;
    // Widths are whole EMU, 12700 to the point.
    if (const std::string_view* w = get(*ln, "w"))
        if (auto pt = try_scaled(*w, 12700.0)) line["widthPt"] = *pt;
    if (const Element* fill = find(*ln, "./a:solidFill")) {
        py::object c = solid_fill_color(*fill);
        if (!c.is_none()) line["color"] = c;
    }
    return line;
}

py::dict read_value_axis(const Element& axis) {
    py::dict info;
    // Bounds count only inside c:scaling.
    if (const Element* scaling = find(axis, "./c:scaling")) {
        const Element* min = find(*scaling, "./c:min");
        const Element* max = find(*scaling, "./c:max");
        store_fraction(min, "min", info);
        store_fraction(max, "max", info);
    }
    store_fraction(find(axis, "./c:majorUnit"), "majorUnit", info);
    store_fraction(find(axis, "./c:minorUnit"), "minorUnit", info);
    if (const Element* id = find(axis, "./c:axId"))
        if (const std::string_view* v = get(*id, "val"))
            if (auto n = try_integer(*v)) info["id"] = *n;
    if (const Element* pos = find(axis, "./c:axPos"))
        if (const std::string_view* v = get(*pos, "val")) info["position"] = host::str_of(*v);
    info["majorTickMark"] = val_text(find(axis, "./c:majorTickMark"));
    info["minorTickMark"] = val_text(find(axis, "./c:minorTickMark"));
    info["majorGridlines"] = find(axis, "./c:majorGridlines") != nullptr;
    info["minorGridlines"] = find(axis, "./c:minorGridlines") != nullptr;
    info["line"] = read_axis_line(axis);
    return info;
}

}  // namespace

void read_value_axes(const Element& root, py::dict chart) {
    py::list axes;
    chart["valueAxes"] = axes;
    for (const Element* axis : findall(root, ".//c:valAx")) axes.append(read_value_axis(*axis));
}

}  // namespace plotlens::ooxml
