// Text, layout, run-style and colour readers shared by the section steps.
#include "plotlens/ooxml/chart_text.hpp"

#include <Python.h>

#include <array>
#include <charconv>

#include "plotlens/host.hpp"

namespace plotlens::ooxml {

namespace {

// Plain ASCII digits with an optional sign and at most 15 digits: int() gives the same value and
// the value is exact as a double, so the host need not be asked.
std::optional<long long> small_decimal(std::string_view t) {
    size_t digits_from = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
    size_t n = t.size() - digits_from;
    if (n == 0 || n > 15) return std::nullopt;
    for (size_t k = digits_from; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') return std::nullopt;
    long long v = 0;
    std::from_chars(t.data() + digits_from, t.data() + t.size(), v);
    return t[0] == '-' ? -v : v;
}

// The text run attributes b and i: only these three texts mean true.
bool run_flag(std::string_view t) { return t == "1" || t == "true" || t == "True"; }

}  // namespace

py::object attr_text(const Element* e, std::string_view name) {
    if (!e) return py::none();
    const std::string_view* v = get(*e, name);
    if (!v) return py::none();
    return host::str_of(*v);
}

py::object val_text(const Element* e) { return attr_text(e, "val"); }

std::optional<py::float_> try_fraction(std::string_view text) {
    std::optional<py::float_> r;
    host::silently([&] { r = host::to_float(host::str_of(text)); });
    return r;
}

std::optional<py::int_> try_integer(std::string_view text) {
    if (auto v = small_decimal(text)) return py::int_(*v);
    std::optional<py::int_> r;
    host::silently([&] { r = host::to_int(host::str_of(text)); });
    return r;
}

std::optional<py::float_> try_scaled(std::string_view text, double divisor) {
    if (auto v = small_decimal(text)) return py::float_(static_cast<double>(*v) / divisor);
    auto i = try_integer(text);
    if (!i) return std::nullopt;
    std::optional<py::float_> r;
    // int / float as the host divides: an int beyond a double raises OverflowError.
    host::silently([&] {
        py::float_ d(divisor);
        PyObject* q = PyNumber_TrueDivide(i->ptr(), d.ptr());
        if (!q) throw py::error_already_set();
        r = py::reinterpret_steal<py::float_>(q);
    });
    return r;
}

py::object read_manual_layout(const Element* parent) {
    if (!parent) return py::none();
    const Element* manual = find(*parent, "./c:layout/c:manualLayout");
    if (!manual) return py::none();
    struct Name {
        const char* key;
        const char* path;
        bool number;
    };
    static constexpr std::array<Name, 9> names{{
        {"layoutTarget", "./c:layoutTarget", false},
        {"xMode", "./c:xMode", false},
        {"yMode", "./c:yMode", false},
        {"wMode", "./c:wMode", false},
        {"hMode", "./c:hMode", false},
        {"x", "./c:x", true},
        {"y", "./c:y", true},
        {"w", "./c:w", true},
        {"h", "./c:h", true},
    }};
    py::dict result;
    for (const Name& n : names) {
        const Element* node = find(*manual, n.path);
        if (!node) continue;
        const std::string_view* raw = get(*node, "val");
        if (!raw) continue;
        if (n.number) {
            // A position that is not a number is reported as written.
            if (auto f = try_fraction(*raw)) {
                result[n.key] = *f;
                continue;
            }
        }
        result[n.key] = host::str_of(*raw);
    }
    if (result.empty()) return py::none();
    return result;
}

void apply_title_text(const Element& title, py::dict record) {
    std::string joined;
    bool any = false;
    for (const Element* t : findall(title, ".//a:t")) {
        const std::string_view* s = text(*t);
        if (!s || s->empty()) continue;
        // Runs, fields and paragraphs follow each other directly; breaks add nothing.
        joined += *s;
        any = true;
    }
    if (any) record["text"] = host::str_of(joined);
}

py::object solid_fill_color(const Element& solid_fill) {
    const Element* srgb = find(solid_fill, "./a:srgbClr");
    const Element* scheme = find(solid_fill, "./a:schemeClr");
    auto colour = [](const char* type, std::string_view value) {
        py::dict c;
        c["type"] = type;
        c["value"] = host::str_of(value);
        return c;
    };
    // Modifier children of the colour element are not read.
    if (srgb)
        if (const std::string_view* v = get(*srgb, "val"); v && !v->empty()) return colour("srgb", *v);
    if (scheme)
        if (const std::string_view* v = get(*scheme, "val"); v && !v->empty())
            return colour("scheme", *v);
    return py::none();
}

py::dict read_run_style(const Element& rp) {
    py::dict style;
    // Sizes are stored in hundredths of a point; "10.5" is not a whole number and is dropped.
    if (const std::string_view* sz = get(rp, "sz"))
        if (auto pt = try_scaled(*sz, 100.0)) style["fontSizePt"] = *pt;
    if (const std::string_view* b = get(rp, "b")) style["bold"] = py::bool_(run_flag(*b));
    if (const std::string_view* i = get(rp, "i")) style["italic"] = py::bool_(run_flag(*i));
    if (const Element* latin = find(rp, "./a:latin"))
        if (const std::string_view* face = get(*latin, "typeface"); face && !face->empty())
            style["fontName"] = host::str_of(*face);
    if (const Element* fill = find(rp, "./a:solidFill")) {
        py::object c = solid_fill_color(*fill);
        if (!c.is_none()) style["color"] = c;
    }
    return style;
}

void apply_run_style(const Element& title, std::initializer_list<std::string_view> paths,
                     py::dict record) {
    // Only the one chosen element is read; nothing is inherited from list styles or the theme.
    for (std::string_view path : paths) {
        if (const Element* rp = find(title, path)) {
            record["style"] = read_run_style(*rp);
            return;
        }
    }
}

py::object read_axis_title(const Element* title_node) {
    if (!title_node) return py::none();
    py::dict result;
    apply_title_text(*title_node, result);
    apply_run_style(*title_node, {".//a:rPr", ".//a:defRPr", ".//a:endParaRPr"}, result);
    return result;
}

}  // namespace plotlens::ooxml
