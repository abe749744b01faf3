// The workbook's structure: its part names, the sheet list and where each sheet lives, the calculation chain.
#include "runner/workbook/workbook_parts.hpp"

#include <cctype>
#include <stdexcept>
#include <unordered_map>

#include "runner/workbook/part_xml.hpp"
#include "runner/workbook/sheet_stream.hpp"

namespace runner::workbook {

bool is_sheet_part(std::string_view n) {
    return n.starts_with("xl/worksheets/") && n.ends_with(".xml") && n.find('/', 14) == n.npos;
}

std::string resolve_workbook_target(std::string_view target) {
    std::string base = target.starts_with('/') ? std::string(target.substr(1)) : "xl/" + std::string(target);
    std::vector<std::string> segs;
    std::size_t pos = 0;
    while (pos <= base.size()) {
        auto slash = base.find('/', pos);
        if (slash == base.npos) slash = base.size();
        std::string seg = base.substr(pos, slash - pos);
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

std::vector<SheetEntry> workbook_sheets(const Package& pkg) {
    auto wb = load_part(pkg.read(workbook_part), workbook_part);
    auto rels = load_part(pkg.read(workbook_rels), workbook_rels);
    // Every direct child counts, whatever its tag; a repeated Id keeps the later target.
    std::unordered_map<std::string, std::string> targets;
    for (auto rel = rels->root().first_child(); rel; rel = rel.next_sibling()) {
        if (rel.type() != pugi::node_element) continue;
        std::string id = rel.attribute("Id").value(), target = rel.attribute("Target").value();
        if (!id.empty() && !target.empty()) targets[id] = target;
    }
    std::vector<SheetEntry> out;
    auto sheets = child_in(wb->root(), ns_main, "sheets");
    for (auto sh = sheets.first_child(); sh; sh = sh.next_sibling()) {
        if (!is_element(sh, ns_main, "sheet")) continue;
        auto it = targets.find(attribute_in(sh, ns_rel, "id").value());
        if (it == targets.end()) continue;
        out.push_back({sh.attribute("name").value(), it->second, resolve_workbook_target(it->second)});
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

void refuse_strict(const Package& pkg, const std::string& shown_as) {
    if (!pkg.has(workbook_part)) return;
    // The root's namespace is all that is read: the parse stops at its start tag.
    struct Root {
        ExpatParser parser{'\x01'};
        bool strict = false;
    } root;
    XML_SetUserData(root.parser, &root);
    XML_SetStartElementHandler(root.parser, [](void* ud, const XML_Char* name, const XML_Char**) {
        auto* self = static_cast<Root*>(ud);
        std::string_view n(name);
        self->strict = n.substr(0, n.find('\x01')) == ns_strict_main;
        XML_StopParser(self->parser, XML_FALSE);
    });
    try {
        pkg.stream(workbook_part, [&](const char* p, std::size_t n) {
            return XML_Parse(root.parser, p, static_cast<int>(n), XML_FALSE) == XML_STATUS_OK;
        });
    } catch (const std::exception&) {
        return;
    }
    if (root.strict)
        throw std::invalid_argument(shown_as +
                                    " is a Strict Open XML workbook; cell edits and vexaRecalcFormulas take "
                                    "transitional workbooks only (vexaRecalc saves it as one)");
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
