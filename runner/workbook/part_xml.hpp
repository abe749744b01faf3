// Parts as XML trees: load and save by the package's writing rules, namespace-aware lookups, cell text.
#pragma once
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace runner::workbook {

class Package;

// SpreadsheetML main namespace and the officeDocument relationships namespace.
inline constexpr const char* ns_main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr const char* ns_rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// The main namespace of Strict Open XML spreadsheets.
inline constexpr const char* ns_strict_main = "http://purl.oclc.org/ooxml/spreadsheetml/main";
// Package relationships and content types, for the parts that list other parts.
inline constexpr const char* ns_pkg_rel = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr const char* ns_content_types = "http://schemas.openxmlformats.org/package/2006/content-types";

// One parsed part: the tree points into its own copy of the bytes.
struct Part {
    std::string bytes;
    pugi::xml_document doc;
    pugi::xml_node root() const { return doc.document_element(); }
};

// A part that cannot be read as the XML it is: its message names the part and what is wrong in it.
struct bad_part_xml : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The rules a part must keep to be read: XML 1.0 well-formedness and what the tree needs (below), or
// namespace well-formedness as well (every prefix bound), as readers that resolve names need; or, for a
// part the office reads in place of the tree, namespace well-formedness alone with any encoding and no
// attribute declaration refused.
enum class XmlRules { xml, namespaces, office };

// Parses the bytes of a part, keeping whitespace-only text. bad_part_xml "<part>: not well-formed XML
// (<reason> at line L, column C)" when they break the rules, hold no element or are in UTF-32; and, since
// the tree keeps neither a DOCTYPE nor what it declares, "<part>: ..." for a DOCTYPE declaring an entity or
// an attribute's default or type, for an entity nothing declares, and for characters outside ASCII in an
// encoding other than UTF-8, UTF-16 and ISO-8859-1 (the tree reads such bytes as UTF-8).
std::unique_ptr<Part> load_part(std::string bytes, std::string_view part_name, XmlRules rules = XmlRules::xml);
// The same check over the part of pkg as it is inflated, holding nothing of it; the reader's errors for a
// part that cannot be read.
void check_part(const Package& pkg, const std::string& part_name, XmlRules rules);

// The whole part as UTF-8: declaration, line feed, root element. Every namespace declaration, prefix and
// attribute order stays; comments and processing instructions are gone; carriage returns are written as
// character references and characters XML 1.0 cannot hold in the _xHHHH_ form.
std::string save_part(const Part& part);
// The children of parent by the same rules, without a declaration: the text that stands between its tags.
std::string save_children(pugi::xml_node parent);
// One node and its subtree by the same rules, appended to out.
void append_saved(std::string& out, pugi::xml_node node);

// The name without its prefix.
std::string_view local_name(const pugi::char_t* qname);
// The namespace that the prefix of qname (or the default) is bound to at node; null for an unbound
// prefix, "" for an unprefixed name with no default namespace.
const char* namespace_of(pugi::xml_node node, std::string_view qname);
// Whether node is an element with this namespace and local name.
bool is_element(pugi::xml_node node, const char* ns, std::string_view local);
// The first child element with this namespace and local name; empty when there is none.
pugi::xml_node child_in(pugi::xml_node parent, const char* ns, std::string_view local);
// The attribute with this namespace and local name (prefixed names only); empty when absent.
pugi::xml_attribute attribute_in(pugi::xml_node node, const char* ns, std::string_view local);

// Text directly inside node up to its first child element, as the element tree's text reads it.
std::string text_of(pugi::xml_node node);
// Replaces every child of node by one text.
void set_text(pugi::xml_node node, std::string_view text);

// A new element in the main namespace under parent, before `before` (or last when empty), under the
// prefix the part binds to that namespace; the element declares the namespace itself when none is bound.
pugi::xml_node add_main_element(pugi::xml_node parent, std::string_view local, pugi::xml_node before = {});

// The text in the form shared-string and inline-string readers decode back to it: characters XML 1.0
// cannot hold as _xHHHH_, and a literal _xHHHH_ with its underscore escaped as _x005F_.
std::string encode_cell_text(std::string_view text);

}  // namespace runner::workbook
