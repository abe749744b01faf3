#pragma once
// Values of saved chart elements as the host reads them: the `val` texts of chart-namespace
// children, turned into the host's own texts, ints, floats and flags.
#include <pybind11/pybind11.h>

#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plotlens/host.hpp"
#include "plotlens/ooxml/xml_tree.hpp"

namespace plotlens::ooxml {

namespace py = pybind11;

// The first direct child of e named {ns}local ("./c:local"), or nullptr.
inline const Element* child(const Element& e, std::string_view ns, std::string_view local) {
    for (const Element* c : e.children)
        if (c->local == local && c->ns == ns) return c;
    return nullptr;
}
inline const Element* c_child(const Element& e, std::string_view local) { return child(e, NS_C, local); }
inline const Element* c_child(const Element* e, std::string_view local) {
    return e ? c_child(*e, local) : nullptr;
}
inline const Element* a_child(const Element* e, std::string_view local) {
    return e ? child(*e, NS_A, local) : nullptr;
}

// The matches of ".//c:name" for each of names, gathered in one walk below root (root excluded):
// one list per name, each in document order, as the single-step descendant query yields them.
template <size_t N>
std::array<std::vector<const Element*>, N> c_descendants(const Element& root,
                                                         const std::array<std::string_view, N>& names) {
    std::array<std::vector<const Element*>, N> out;
    // Local names first: they mostly differ in length, while every chart element shares the
    // long namespace name.
    for (const Element* e : root.descendants)
        for (size_t i = 0; i < N; ++i)
            if (e->local == names[i]) {
                if (e->ns == NS_C) out[i].push_back(e);
                break;
            }
    return out;
}

// The `val` text of e, or nullptr when e is missing or has no `val`.
inline const std::string_view* val_of(const Element* e) { return e ? get(*e, "val") : nullptr; }

// The text as the host's str; None for nullptr.
inline py::object str_or_none(const std::string_view* t) {
    if (!t) return py::none();
    return host::str_of(*t);
}

// int(text) of the host: a ValueError (its own message) for anything but a whole number.
inline py::object int_of(std::string_view t) {
    // Plain ASCII digits with an optional '-' convert here; int() gives the same value for them.
    std::string_view s = t;
    if (!s.empty() && s.size() <= 18) {
        size_t i = (s[0] == '-') ? 1 : 0;
        bool plain = i < s.size();
        for (size_t k = i; k < s.size() && plain; ++k) plain = s[k] >= '0' && s[k] <= '9';
        if (plain) {
            long long v = 0;
            std::from_chars(s.data() + i, s.data() + s.size(), v);
            return py::reinterpret_steal<py::object>(PyLong_FromLongLong(i ? -v : v));
        }
    }
    return host::to_int(host::str_of(t));
}

// int(text), or nullopt when the host's conversion fails with an ordinary error.
inline std::optional<py::object> int_or_fail(std::string_view t) {
    std::optional<py::object> r;
    if (!host::silently([&] { r = int_of(t); })) return std::nullopt;
    return r;
}

// float(text) of the host, or nullopt when it fails.
inline std::optional<py::object> float_or_fail(std::string_view t) {
    // Plain decimal forms convert here: from_chars rounds correctly like the host's float() and
    // ignores the locale. Everything else (blanks, '+', '_', words, overflow) asks the host.
    std::string_view s = t;
    bool plain = !s.empty();
    for (char ch : s)
        if (!((ch >= '0' && ch <= '9') || ch == '.' || ch == 'e' || ch == 'E' || ch == '-')) {
            plain = false;
            break;
        }
    if (plain) {
        double v = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec == std::errc() && p == s.data() + s.size()) return py::float_(v);
    }
    std::optional<py::object> r;
    if (!host::silently([&] { r = host::to_float(host::str_of(t)); })) return std::nullopt;
    return r;
}

// The flag rule of `val` texts: only "0", "false" and "False" are false.
inline bool flag_of(std::string_view t) { return !(t == "0" || t == "false" || t == "False"); }

// Text value: the `val` text, None when e or its `val` is missing.
inline py::object text_val(const Element* e) { return str_or_none(val_of(e)); }

// Integer value: None when e or its `val` is missing; a bad text raises the host's ValueError.
inline py::object int_val(const Element* e) {
    const std::string_view* v = val_of(e);
    return v ? int_of(*v) : py::none();
}

// Flag value: None when e or its `val` is missing.
inline py::object flag_val(const Element* e) {
    const std::string_view* v = val_of(e);
    if (!v) return py::none();
    return py::bool_(flag_of(*v));
}

}  // namespace plotlens::ooxml
