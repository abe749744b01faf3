#pragma once
// Readers shared by the chart-part sections: manual layouts, title texts, text-run styles,
// solid-fill colours, and the text conversions they rely on. They only read the element tree.
#include <pybind11/pybind11.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "plotlens/ooxml/xml_tree.hpp"

namespace plotlens::ooxml {

namespace py = pybind11;

// ---- attribute texts and conversions (the host's own int() and float()) ----

// The attribute's text as a host str; None when e is null or the attribute is absent.
py::object attr_text(const Element* e, std::string_view name);
// The "val" text of e as a host str; None when e is null or has no "val".
py::object val_text(const Element* e);
// float(text); nullopt when the host's float() refuses it (the empty text included).
std::optional<py::float_> try_fraction(std::string_view text);
// int(text); nullopt when the host's int() refuses it ("12.0", "", "0x10").
std::optional<py::int_> try_integer(std::string_view text);
// int(text) / divisor as a float; nullopt when int() refuses it or the integer is beyond a double.
std::optional<py::float_> try_scaled(std::string_view text, double divisor);

// ---- readers ----

// layout_info of parent's "./c:layout/c:manualLayout"; None when parent is null, has no manual
// layout, or the manual layout gives no key. "x", "y", "w", "h" that are not numbers stay text.
py::object read_manual_layout(const Element* parent);

// Title text rule: stores "text" (every non-empty ".//a:t" text joined directly) in record;
// nothing when there is none.
void apply_title_text(const Element& title, py::dict record);

// Run style rule: stores "style" (style_info) from the first match of the first of paths that
// matches below title; nothing when none matches. Bad "sz" leaves "fontSizePt" out.
void apply_run_style(const Element& title, std::initializer_list<std::string_view> paths,
                     py::dict record);

// Solid-fill colour rule: {"type": "srgb"|"scheme", "value": …} of an a:solidFill element;
// None when neither colour has a non-empty "val" (system, preset, scRGB, HSL give None).
py::object solid_fill_color(const Element& solid_fill);

// style_info of one run-properties element (a:rPr, a:defRPr, a:endParaRPr); never fails.
py::dict read_run_style(const Element& run_properties);

// result_info of an axis title: "text" and "style" (fallback a:rPr, a:defRPr, a:endParaRPr), no
// layout; None for a null title_node, an empty record when the title holds neither.
py::object read_axis_title(const Element* title_node);

}  // namespace plotlens::ooxml
