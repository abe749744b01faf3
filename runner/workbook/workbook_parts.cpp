// The workbook's structure: its part names, the sheet list and where each sheet lives, the calculation chain.
#include "runner/workbook/workbook_parts.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <stdexcept>
#include <unordered_map>

#include "runner/workbook/expat_parser.hpp"
#include "runner/workbook/part_xml.hpp"

namespace runner::workbook {

std::string resolve_target(std::string_view base, std::string_view target) {
    std::string path =
        target.starts_with('/') ? std::string(target.substr(1)) : std::string(base) + std::string(target);
    std::vector<std::string> segs;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        auto slash = path.find('/', pos);
        if (slash == path.npos) slash = path.size();
        std::string seg = path.substr(pos, slash - pos);
        pos = slash + 1;
        if (seg == "." || seg.empty()) continue;
        if (seg == "..") {
            if (segs.empty()) return "";
            segs.pop_back();
            continue;
        }
        segs.push_back(seg);
    }
    std::string out;
    for (const auto& s : segs) out += (out.empty() ? "" : "/") + s;
    return out;
}

std::string resolve_workbook_target(std::string_view target) { return resolve_target("xl/", target); }

std::vector<SheetEntry> workbook_sheets(const Package& pkg) {
    auto wb = load_part(pkg.read(workbook_part), workbook_part);
    auto rels = load_part(pkg.read(workbook_rels), workbook_rels);
    // Every direct child counts, whatever its tag; a repeated Id keeps the later target.
    std::unordered_map<std::string, std::pair<std::string, std::string>> targets;  // Target, Type
    for (auto rel = rels->root().first_child(); rel; rel = rel.next_sibling()) {
        if (rel.type() != pugi::node_element) continue;
        std::string id = rel.attribute("Id").value(), target = rel.attribute("Target").value();
        if (!id.empty() && !target.empty()) targets[id] = {target, rel.attribute("Type").value()};
    }
    std::vector<SheetEntry> out;
    auto sheets = child_in(wb->root(), ns_main, "sheets");
    for (auto sh = sheets.first_child(); sh; sh = sh.next_sibling()) {
        if (!is_element(sh, ns_main, "sheet")) continue;
        auto it = targets.find(attribute_in(sh, ns_rel, "id").value());
        if (it == targets.end()) continue;
        const auto& [target, type] = it->second;
        out.push_back({sh.attribute("name").value(), target, resolve_workbook_target(target), type});
    }
    return out;
}

std::string find_sheet_file(const Package& pkg, const std::string& sheet_name) {
    for (const auto& sh : workbook_sheets(pkg)) {
        if (sh.name != sheet_name) continue;
        // Chart sheets and targets that climb out of the worksheets folder are not worksheets.
        if (!sh.part.starts_with("xl/worksheets/"))
            throw std::invalid_argument("Unexpected sheet target: " + sh.target);
        return sh.part;
    }
    throw std::invalid_argument("Sheet not found: " + sheet_name);
}

bool has_sheet_list(const Package& pkg) { return pkg.has(workbook_part) && pkg.has(workbook_rels); }

std::vector<const SheetEntry*> worksheet_entries(const Package& pkg, const std::vector<SheetEntry>& sheets) {
    std::vector<const SheetEntry*> out;
    for (const auto& sh : sheets)
        if (sh.type == worksheet_type && pkg.has(sh.part) &&
            std::none_of(out.begin(), out.end(), [&](const SheetEntry* e) { return e->part == sh.part; }))
            out.push_back(&sh);
    return out;
}

std::vector<std::string> worksheet_parts(const Package& pkg) {
    std::vector<std::string> out;
    if (!has_sheet_list(pkg)) {
        for (const auto& n : pkg.names())
            if (n.starts_with("xl/worksheets/sheet") && n.ends_with(".xml") &&
                std::find(out.begin(), out.end(), n) == out.end())
                out.push_back(n);
        return out;
    }
    auto sheets = workbook_sheets(pkg);
    for (const SheetEntry* sh : worksheet_entries(pkg, sheets)) out.push_back(sh->part);
    return out;
}

std::optional<std::string> main_part(const Package& pkg) {
    static constexpr const char* const office_document[] = {
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument",
        "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument"};
    std::unique_ptr<Part> rels;
    try {
        rels = load_part(pkg.read("_rels/.rels"), "_rels/.rels");
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    for (auto rel = rels->root().first_child(); rel; rel = rel.next_sibling()) {
        if (!is_element(rel, ns_pkg_rel, "Relationship")) continue;
        std::string_view type = rel.attribute("Type").value();
        if (std::none_of(std::begin(office_document), std::end(office_document),
                         [&](const char* t) { return type == t; }))
            continue;
        // Package relationships point from the package root.
        auto part = resolve_target("", rel.attribute("Target").value());
        if (part.empty()) return std::nullopt;
        return part;
    }
    return std::nullopt;
}

void refuse_other_main_part(const Package& pkg, const std::string& shown_as) {
    auto main = main_part(pkg);
    // A main part the package lacks is one the office cannot load either: the later steps report it.
    if (!main || *main == workbook_part || !pkg.has(*main)) return;
    // The reader's own error for the part the edits open, as they raise it when they reach it.
    if (!pkg.has(workbook_part)) pkg.read(workbook_part);
    throw std::invalid_argument(shown_as + " keeps its workbook in " + *main + ", not in " + workbook_part +
                                "; cell edits and vexaRecalcFormulas take workbooks kept in " + workbook_part +
                                " only");
}

namespace {

// The namespace of a part's root element ("" for none); nullopt when the part cannot be read that far.
std::optional<std::string> root_namespace(const Package& pkg, const std::string& part) {
    // The root's start tag is all that is read: the parse stops there.
    struct Root {
        ExpatParser parser{'\x01'};
        std::optional<std::string> ns;
    } root;
    XML_SetUserData(root.parser, &root);
    XML_SetStartElementHandler(root.parser, [](void* ud, const XML_Char* name, const XML_Char**) {
        auto* self = static_cast<Root*>(ud);
        std::string_view n(name);
        // Expat joins namespace and local name with the separator, and leaves a name in no namespace alone.
        auto sep = n.find('\x01');
        self->ns = sep == n.npos ? "" : std::string(n.substr(0, sep));
        XML_StopParser(self->parser, XML_FALSE);
    });
    try {
        pkg.stream(part, [&](const char* p, std::size_t n) {
            return XML_Parse(root.parser, p, static_cast<int>(n), XML_FALSE) == XML_STATUS_OK;
        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return root.ns;
}

std::string not_transitional(const std::string& shown_as, const std::string& ns) {
    return shown_as + " is not a transitional Open XML workbook (its workbook part is in " +
           (ns.empty() ? "no namespace" : "the namespace " + ns) + ")";
}

}  // namespace

void refuse_non_transitional(const Package& pkg, const std::string& shown_as) {
    if (!pkg.has(workbook_part)) return;
    auto ns = root_namespace(pkg, workbook_part);
    if (!ns || *ns == ns_main) return;
    static const std::string takes = "; cell edits and vexaRecalcFormulas take transitional workbooks only";
    // The office reads Strict workbooks and saves them as transitional ones; of other namespaces it reads no sheet.
    if (*ns == ns_strict_main)
        throw std::invalid_argument(shown_as + " is a Strict Open XML workbook" + takes +
                                    " (vexaRecalc saves it as one)");
    throw std::invalid_argument(not_transitional(shown_as, *ns) + takes);
}

void refuse_unread_workbook(const Package& pkg, const std::string& shown_as) {
    // The office loads the part the root relationships name.
    auto main = main_part(pkg);
    std::string part = main && pkg.has(*main) ? *main : workbook_part;
    if (!pkg.has(part)) return;
    auto ns = root_namespace(pkg, part);
    if (!ns || *ns == ns_main || *ns == ns_strict_main) return;
    throw std::invalid_argument(not_transitional(shown_as, *ns) +
                                "; the office reads none of its sheets, and vexaRecalc would save an empty "
                                "workbook over it");
}

void refuse_malformed_parts(const Package& pkg) {
    // By name: the sheet list is itself among the parts checked.
    for (const auto& n : pkg.names()) {
        if (n != workbook_part && n != workbook_rels && !(n.starts_with("xl/worksheets/") && n.ends_with(".xml")))
            continue;
        try {
            check_part(pkg, n, XmlRules::office);
        } catch (const bad_part_xml&) {
            throw;
        } catch (const std::runtime_error&) {
        }
    }
}

void drop_calc_chain(const Package& pkg, Replacements& replacements, std::set<std::string>& removals) {
    if (!pkg.has(calc_chain_part)) return;
    removals.insert(calc_chain_part);
    // A relationship or content type left pointing at the missing part makes strict readers repair the file.
    if (pkg.has(workbook_rels)) {
        auto rels = load_part(pkg.read(workbook_rels), workbook_rels);
        bool changed = false;
        for (auto rel = rels->root().first_child(); rel;) {
            auto next = rel.next_sibling();
            if (rel.type() == pugi::node_element &&
                resolve_workbook_target(rel.attribute("Target").value()) == calc_chain_part &&
                std::string_view(rel.attribute("TargetMode").value()) != "External") {
                rels->root().remove_child(rel);
                changed = true;
            }
            rel = next;
        }
        if (changed) replacements.emplace_back(workbook_rels, save_part(*rels));
    }
    if (pkg.has(content_types_part)) {
        auto types = load_part(pkg.read(content_types_part), content_types_part);
        bool changed = false;
        for (auto o = types->root().first_child(); o;) {
            auto next = o.next_sibling();
            std::string name = o.attribute("PartName").value();
            for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            // Part names compare without regard to ASCII case.
            if (is_element(o, ns_content_types, "Override") && name == "/xl/calcchain.xml") {
                types->root().remove_child(o);
                changed = true;
            }
            o = next;
        }
        if (changed) replacements.emplace_back(content_types_part, save_part(*types));
    }
}

}  // namespace runner::workbook
