#include "plotlens/ooxml/xml_tree.hpp"

namespace plotlens::ooxml {

const std::string* Namespaces::uri(std::string_view prefix) const {
    for (const auto& [p, u] : entries)
        if (p == prefix) return &u;
    return nullptr;
}

const Namespaces& chart_namespaces() {
    static const Namespaces ns{{{"c", std::string(NS_C)},
                                {"a", std::string(NS_A)},
                                {"xdr", std::string(NS_XDR)},
                                {"r", std::string(NS_R)},
                                {"pr", std::string(NS_PR)}}};
    return ns;
}

Document Document::parse(std::string_view) { throw ParseError("not built yet"); }
std::vector<const Element*> findall(const Element&, std::string_view, const Namespaces&) { return {}; }
const Element* find(const Element&, std::string_view, const Namespaces&) { return nullptr; }
const std::string* get(const Element&, std::string_view) { return nullptr; }
const std::string* get_ns(const Element&, std::string_view, std::string_view) { return nullptr; }

}  // namespace plotlens::ooxml
