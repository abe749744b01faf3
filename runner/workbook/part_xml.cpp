// Parts as XML trees: load and save by the package's writing rules, namespace-aware lookups, cell text.
#include "runner/workbook/part_xml.hpp"

#include <expat.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "runner/workbook/expat_parser.hpp"
#include "runner/workbook/package.hpp"

namespace runner::workbook {
namespace {

constexpr const char* ns_xml = "http://www.w3.org/XML/1998/namespace";

std::string_view prefix_of(std::string_view qname) {
    auto colon = qname.find(':');
    return colon == qname.npos ? std::string_view{} : qname.substr(0, colon);
}

void append_hex_escape(std::string& out, unsigned cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "_x%04X_", cp);
    out += buf;
}

// Length of a sequence XML 1.0 cannot hold at s[i] (0 when the character is allowed), and its code point.
std::size_t forbidden_at(std::string_view s, std::size_t i, unsigned& cp) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') {
        cp = b;
        return 1;
    }
    if (i + 2 < s.size()) {
        auto b1 = static_cast<unsigned char>(s[i + 1]), b2 = static_cast<unsigned char>(s[i + 2]);
        // U+FFFE and U+FFFF, and surrogate code points that a character reference may have produced.
        if ((b == 0xEF && b1 == 0xBF && (b2 == 0xBE || b2 == 0xBF)) || (b == 0xED && b1 >= 0xA0)) {
            cp = ((b & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
            return 3;
        }
    }
    return 0;
}

void escape(std::string& out, std::string_view s, bool attribute) {
    for (std::size_t i = 0; i < s.size();) {
        unsigned cp = 0;
        if (std::size_t n = forbidden_at(s, i, cp)) {
            append_hex_escape(out, cp);
            i += n;
            continue;
        }
        char c = s[i++];
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            // A raw carriage return would come back as a line feed after the parser's line-end rule.
            case '\r': out += "&#13;"; break;
            case '"': attribute ? out += "&quot;" : out += c; break;
            // Attribute-value normalisation would turn raw tabs and line feeds into blanks.
            case '\n': attribute ? out += "&#10;" : out += c; break;
            case '\t': attribute ? out += "&#9;" : out += c; break;
            default: out += c;
        }
    }
}

void write_start(std::string& out, pugi::xml_node n) {
    out += '<';
    out += n.name();
    for (auto a : n.attributes()) {
        out += ' ';
        out += a.name();
        out += "=\"";
        escape(out, a.value(), true);
        out += '"';
    }
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool ascii_equal_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}

// A conforming parser's reading of a part, held against what the tree makes of it: the tree takes text
// around the root, a second root, unknown entities as text and repeated attributes, reads every encoding
// but UTF-16 and ISO-8859-1 as UTF-8, and drops the DOCTYPE with its entities and attribute defaults.
class WellFormedCheck {
public:
    WellFormedCheck(std::string_view part_name, XmlRules rules)
        : part_name_(part_name), rules_(rules), parser_(rules == XmlRules::xml ? 0 : '\x01') {
        XML_SetUserData(parser_, this);
        XML_SetEntityDeclHandler(parser_, &WellFormedCheck::on_entity);
        if (rules != XmlRules::office) XML_SetAttlistDeclHandler(parser_, &WellFormedCheck::on_attlist);
        XML_SetSkippedEntityHandler(parser_, &WellFormedCheck::on_skipped);
        XML_SetUnknownEncodingHandler(parser_, &WellFormedCheck::on_unknown_encoding, this);
    }

    // The next n bytes of the part; the last piece may be empty.
    void feed(const char* p, std::size_t n, bool last) {
        for (std::size_t i = 0; i < n && start_.size() < 4; ++i) start_ += p[i];
        if (start_.size() >= 4 || last) check_start();
        // In pieces: expat copies what it is given into a buffer of its own.
        constexpr std::size_t piece = 1 << 20;
        for (std::size_t at = 0;; at += piece) {
            std::size_t k = std::min(piece, n - at);
            bool end = at + k == n;
            if (XML_Parse(parser_, p + at, static_cast<int>(k), last && end) != XML_STATUS_OK) refuse(p + at, k);
            fed_ += k;
            if (end) return;
        }
    }

private:
    void check_start() {
        if (checked_start_) return;
        checked_start_ = true;
        auto b = [&](std::size_t i) { return i < start_.size() ? static_cast<unsigned char>(start_[i]) : 0x100u; };
        // With or without its byte-order mark; expat has no UTF-32.
        if ((b(0) == 0 && b(1) == 0 && (b(2) == 0xFE || (b(2) == 0 && b(3) == '<'))) ||
            (b(0) == 0xFF && b(1) == 0xFE && b(2) == 0 && b(3) == 0) ||
            (b(0) == '<' && b(1) == 0 && b(2) == 0 && b(3) == 0))
            fail("not well-formed XML (it is in UTF-32, which the runner does not read)");
    }

    [[noreturn]] void fail(const std::string& what) const {
        throw bad_part_xml(std::string(part_name_) + ": " + what);
    }

    std::string place() const {
        return "line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ", column " +
               std::to_string(XML_GetCurrentColumnNumber(parser_) + 1);
    }

    // After a failed parse of the piece p of n bytes.
    [[noreturn]] void refuse(const char* p, std::size_t n) const {
        if (!fault_.empty()) fail(fault_);
        auto at = static_cast<std::uint64_t>(XML_GetCurrentByteIndex(parser_));
        if (!other_encoding_.empty() && at >= fed_ && at - fed_ < n &&
            static_cast<unsigned char>(p[at - fed_]) >= 0x80)
            fail("it holds a character outside ASCII at " + place() + " in the encoding " + other_encoding_ +
                 ", which the runner reads as ASCII alone");
        // Expat words most of its reasons as "not well-formed (<what>)".
        std::string_view reason = XML_ErrorString(XML_GetErrorCode(parser_));
        constexpr std::string_view worded = "not well-formed (";
        if (reason.starts_with(worded) && reason.ends_with(')'))
            reason = reason.substr(worded.size(), reason.size() - worded.size() - 1);
        fail("not well-formed XML (" + std::string(reason) + " at " + place() + ")");
    }

    void stop(const std::string& what, std::string_view after = "") {
        fault_ = what + " at " + place() + std::string(after);
        XML_StopParser(parser_, XML_FALSE);
    }

    static void on_entity(void* ud, const XML_Char* name, int is_parameter, const XML_Char*, int, const XML_Char*,
                          const XML_Char*, const XML_Char*, const XML_Char*) {
        // Parameter entities only shape the declarations, whose own effects are refused here.
        auto* self = static_cast<WellFormedCheck*>(ud);
        if (!is_parameter)
            self->stop(std::string("its DOCTYPE declares the entity ") + name,
                       // The office stops reading a part at a reference to such an entity.
                       self->rules_ == XmlRules::office ? ", at whose references the office stops reading the part"
                                                        : ", which the runner does not expand");
    }
    static void on_attlist(void* ud, const XML_Char* element, const XML_Char* attribute, const XML_Char* type,
                           const XML_Char* dflt, int) {
        // A default adds the attribute to every such element; a type other than CDATA changes its blanks.
        if (dflt || std::string_view(type) != "CDATA")
            static_cast<WellFormedCheck*>(ud)->stop(std::string("its DOCTYPE declares a default or a type for the "
                                                                "attribute ") + attribute + " of " + element,
                                                    ", which the runner does not apply");
    }
    static void on_skipped(void* ud, const XML_Char* name, int is_parameter) {
        // A parameter entity left unread only stops the declarations after it from counting.
        if (!is_parameter)
            static_cast<WellFormedCheck*>(ud)->stop(std::string("not well-formed XML (undefined entity &") + name +
                                                    ";", ")");
    }
    static int on_unknown_encoding(void* data, const XML_Char* name, XML_Encoding* info) {
        auto* self = static_cast<WellFormedCheck*>(data);
        // The tree reads latin1 as ISO-8859-1, and any other encoding as UTF-8: the same characters for
        // ASCII. The office decodes them all; for the structure alone every byte may stand for itself.
        bool any = self->rules_ == XmlRules::office || ascii_equal_nocase(name, "latin1");
        if (!any) self->other_encoding_ = name;
        for (int i = 0; i < 256; ++i) info->map[i] = i < 0x80 || any ? i : -1;
        info->data = nullptr;
        info->convert = nullptr;
        info->release = nullptr;
        return XML_STATUS_OK;
    }

    std::string_view part_name_;
    XmlRules rules_;
    ExpatParser parser_;
    std::string fault_, other_encoding_, start_;
    bool checked_start_ = false;
    std::uint64_t fed_ = 0;  // bytes parsed before the current piece
};

}  // namespace

void check_part(const Package& pkg, const std::string& part_name, XmlRules rules) {
    WellFormedCheck check(part_name, rules);
    pkg.stream(part_name, [&](const char* p, std::size_t n) {
        check.feed(p, n, false);
        return true;
    });
    check.feed("", 0, true);
}

std::unique_ptr<Part> load_part(std::string bytes, std::string_view part_name, XmlRules rules) {
    WellFormedCheck(part_name, rules).feed(bytes.data(), bytes.size(), true);
    auto part = std::make_unique<Part>();
    part->bytes = std::move(bytes);
    // Whitespace-only text is content (xml:space="preserve" cells); in-place parsing shares the bytes.
    auto res = part->doc.load_buffer_inplace(part->bytes.data(), part->bytes.size(),
                                             pugi::parse_default | pugi::parse_ws_pcdata);
    if (!res)
        throw bad_part_xml(std::string(part_name) + ": not well-formed XML (" + res.description() + " at offset " +
                           std::to_string(res.offset) + ")");
    if (!part->doc.document_element())
        throw bad_part_xml(std::string(part_name) + ": not well-formed XML (no root element)");
    return part;
}

namespace {

// Writes the subtree under root (root itself too when with_root) by the writing rules. Iterative, so that
// deep trees cannot exhaust the stack.
void write_tree(std::string& out, pugi::xml_node root, bool with_root) {
    pugi::xml_node n = with_root ? root : root.first_child();
    if (!n) return;
    while (true) {
        bool descend = false;
        if (n.type() == pugi::node_element) {
            write_start(out, n);
            if (n.first_child()) {
                out += '>';
                descend = true;
            } else {
                out += "/>";
            }
        } else if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
            escape(out, n.value(), false);
        }
        if (descend) {
            n = n.first_child();
            continue;
        }
        while (n != root && !n.next_sibling()) {
            n = n.parent();
            if (n == root && !with_root) return;
            out += "</";
            out += n.name();
            out += '>';
        }
        if (n == root) return;
        n = n.next_sibling();
    }
}

}  // namespace

std::string save_part(const Part& part) {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    out.reserve(part.bytes.size() + 64);
    write_tree(out, part.root(), true);
    return out;
}

std::string save_children(pugi::xml_node parent) {
    std::string out;
    write_tree(out, parent, false);
    return out;
}

void append_saved(std::string& out, pugi::xml_node node) { write_tree(out, node, true); }

std::string_view local_name(const pugi::char_t* qname) {
    std::string_view q(qname);
    auto colon = q.find(':');
    return colon == q.npos ? q : q.substr(colon + 1);
}

const char* namespace_of(pugi::xml_node node, std::string_view qname) {
    auto prefix = prefix_of(qname);
    if (prefix == "xml") return ns_xml;
    for (auto n = node; n && n.type() == pugi::node_element; n = n.parent()) {
        for (auto a : n.attributes()) {
            std::string_view an(a.name());
            if (prefix.empty() ? an == "xmlns"
                               : (an.size() == prefix.size() + 6 && an.starts_with("xmlns:") &&
                                  an.substr(6) == prefix))
                return a.value();
        }
    }
    return prefix.empty() ? "" : nullptr;
}

bool is_element(pugi::xml_node node, const char* ns, std::string_view local) {
    if (node.type() != pugi::node_element || local_name(node.name()) != local) return false;
    const char* actual = namespace_of(node, node.name());
    return actual && std::string_view(actual) == ns;
}

pugi::xml_node child_in(pugi::xml_node parent, const char* ns, std::string_view local) {
    for (auto c = parent.first_child(); c; c = c.next_sibling())
        if (is_element(c, ns, local)) return c;
    return {};
}

pugi::xml_attribute attribute_in(pugi::xml_node node, const char* ns, std::string_view local) {
    for (auto a : node.attributes()) {
        std::string_view an(a.name());
        if (prefix_of(an).empty() || prefix_of(an) == "xmlns" || local_name(a.name()) != local) continue;
        const char* actual = namespace_of(node, an);
        if (actual && std::string_view(actual) == ns) return a;
    }
    return {};
}

std::string text_of(pugi::xml_node node) {
    std::string out;
    for (auto c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element) break;
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
    }
    return out;
}

void set_text(pugi::xml_node node, std::string_view text) {
    while (node.first_child()) node.remove_child(node.first_child());
    if (!text.empty()) node.append_child(pugi::node_pcdata).set_value(std::string(text).c_str());
}

pugi::xml_node add_main_element(pugi::xml_node parent, std::string_view local, pugi::xml_node before) {
    std::string qname;
    bool declare = false;
    const char* def = namespace_of(parent, "");
    if (def && std::string_view(def) == ns_main) {
        qname = local;
    } else {
        // The nearest prefix in scope that is bound to the main namespace and not re-bound closer in.
        std::string found;
        for (auto n = parent; n && n.type() == pugi::node_element && found.empty(); n = n.parent())
            for (auto a : n.attributes()) {
                std::string_view an(a.name());
                if (an.starts_with("xmlns:") && std::string_view(a.value()) == ns_main) {
                    std::string p(an.substr(6));
                    const char* bound = namespace_of(parent, p + ":x");
                    if (bound && std::string_view(bound) == ns_main) {
                        found = p;
                        break;
                    }
                }
            }
        if (!found.empty()) {
            qname = found + ":" + std::string(local);
        } else {
            qname = local;
            declare = true;
        }
    }
    auto el = before ? parent.insert_child_before(qname.c_str(), before) : parent.append_child(qname.c_str());
    if (declare) el.append_attribute("xmlns") = ns_main;
    return el;
}

std::string encode_cell_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        unsigned cp = 0;
        if (std::size_t n = forbidden_at(text, i, cp)) {
            append_hex_escape(out, cp);
            i += n;
            continue;
        }
        // A literal that readers would decode: escape its underscore so that it reads back as written.
        if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && is_hex(text[i + 2]) &&
            is_hex(text[i + 3]) && is_hex(text[i + 4]) && is_hex(text[i + 5]) && text[i + 6] == '_') {
            out += "_x005F_";
            ++i;
            continue;
        }
        out += text[i++];
    }
    return out;
}

}  // namespace runner::workbook
