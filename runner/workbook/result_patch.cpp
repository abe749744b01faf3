// The cached-result patch: fresh results of formula cells copied from a recalculated copy, full calc forced.
#include "runner/workbook/result_patch.hpp"

#include <expat.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "runner/workbook/workbook_parts.hpp"

namespace runner::workbook {
namespace {

// Visits every element below root (root included) in document order.
template <class F>
void for_each_element(pugi::xml_node root, F&& fn) {
    pugi::xml_node n = root;
    while (n) {
        if (n.type() == pugi::node_element) fn(n);
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n != root && !n.next_sibling()) n = n.parent();
        if (n == root) break;
        n = n.next_sibling();
    }
}

// Whether an element is a cell (c in the main namespace). Cells of one row share their parent and, without
// declarations of their own, the namespace of their prefix: the answer is remembered per parent and prefix.
class MainCells {
public:
    bool operator()(pugi::xml_node n) {
        if (n.type() != pugi::node_element) return false;
        std::string_view name(n.name());
        std::string_view local = local_name(n.name());
        if (local != "c") return false;
        std::string_view prefix = name.substr(0, name.size() - local.size());
        for (auto a : n.attributes())
            if (std::string_view(a.name()).starts_with("xmlns")) return is_element(n, ns_main, "c");
        if (n.parent() != parent_ || prefix != prefix_) {
            parent_ = n.parent();
            prefix_ = prefix;
            answer_ = is_element(n, ns_main, "c");
        }
        return answer_;
    }

private:
    pugi::xml_node parent_;
    std::string prefix_;
    bool answer_ = false;
};

// What the patch reads of a recalculated cell: the text of its first v child and its t attribute.
struct CalcCell {
    bool found = false;
    std::string v;
    bool has_t = false;
    std::string t;
};

using CalcIndex = std::unordered_map<std::string_view, CalcCell>;

// Reads the cells of a recalculated part with expat (namespace processing on) into the index, for the
// references the index already holds: every c element of the main namespace with such an r, wherever it
// stands, with the text directly inside its first v child (up to that v's first child element) and its t
// attribute; a later cell of the same reference wins. Nothing of the part is kept beyond that. False when
// the part is not well-formed or has a DOCTYPE (its entities would read otherwise than in the tree).
class CalcScan {
public:
    explicit CalcScan(CalcIndex* index) : index_(index) {}

    bool run(const std::string& xml) {
        std::unique_ptr<std::remove_pointer_t<XML_Parser>, void (*)(XML_Parser)> p(XML_ParserCreateNS(nullptr, sep),
                                                                                  XML_ParserFree);
        if (!p) throw std::bad_alloc();
        parser_ = p.get();
        XML_SetUserData(parser_, this);
        if (index_) {
            XML_SetElementHandler(parser_, &CalcScan::on_start, &CalcScan::on_end);
            XML_SetCharacterDataHandler(parser_, &CalcScan::on_text);
        }
        XML_SetStartDoctypeDeclHandler(parser_, &CalcScan::on_doctype);
        constexpr std::size_t piece = 1 << 24;
        for (std::size_t at = 0;; at += piece) {
            std::size_t n = std::min(piece, xml.size() - at);
            bool last = at + n == xml.size();
            if (XML_Parse(parser_, xml.data() + at, static_cast<int>(n), last) != XML_STATUS_OK || doctype_)
                return false;
            if (last) return true;
        }
    }

private:
    static constexpr char sep = '\x01';
    static constexpr std::string_view cell_name = "http://schemas.openxmlformats.org/spreadsheetml/2006/main\x01" "c";
    static constexpr std::string_view value_name = "http://schemas.openxmlformats.org/spreadsheetml/2006/main\x01" "v";

    // One open element: an indexed cell, the first v of an indexed cell (still taking text or not), or other.
    struct Frame {
        enum Kind { other, cell, value } kind;
        CalcCell* target = nullptr;
        bool taking = false, has_v = false;
    };

    void start(const XML_Char* name, const XML_Char** atts) {
        if (!stack_.empty() && stack_.back().kind == Frame::value) stack_.back().taking = false;
        std::string_view n(name);
        if (n == cell_name) {
            const char *r = nullptr, *t = nullptr;
            for (auto a = atts; *a; a += 2) {
                std::string_view an(a[0]);
                if (an == "r" && !r) r = a[1];
                else if (an == "t" && !t) t = a[1];
            }
            if (r && *r) {
                auto it = index_->find(r);
                if (it != index_->end()) {
                    CalcCell& c = it->second;
                    c = {true, {}, t != nullptr, t ? t : ""};
                    stack_.push_back({Frame::cell, &c});
                    return;
                }
            }
        } else if (n == value_name && !stack_.empty() && stack_.back().kind == Frame::cell && !stack_.back().has_v) {
            stack_.back().has_v = true;
            stack_.push_back({Frame::value, stack_.back().target, true});
            return;
        }
        stack_.push_back({Frame::other});
    }

    void text(const XML_Char* s, int len) {
        if (stack_.empty() || stack_.back().kind != Frame::value || !stack_.back().taking) return;
        stack_.back().target->v.append(s, static_cast<std::size_t>(len));
    }

    static void on_start(void* ud, const XML_Char* name, const XML_Char** atts) {
        static_cast<CalcScan*>(ud)->start(name, atts);
    }
    static void on_end(void* ud, const XML_Char*) { static_cast<CalcScan*>(ud)->stack_.pop_back(); }
    static void on_text(void* ud, const XML_Char* s, int len) { static_cast<CalcScan*>(ud)->text(s, len); }
    static void on_doctype(void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        auto* self = static_cast<CalcScan*>(ud);
        self->doctype_ = true;
        XML_StopParser(self->parser_, XML_FALSE);
    }

    CalcIndex* index_;
    XML_Parser parser_ = nullptr;
    bool doctype_ = false;
    std::vector<Frame> stack_;
};

}  // namespace

// Pairs each worksheet part of the patched package with the recalculated part of the sheet of the same
// name: the office numbers its parts by tab position, chart sheets included, so part names do not match.
std::vector<std::pair<std::string, std::string>> pair_sheet_parts(const Package& patched,
                                                                  const Package& recalculated) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!patched.has(workbook_part) || !patched.has(workbook_rels)) {
        // Without a sheet list the parts can only be paired by name.
        for (const auto& n : patched.names())
            if (n.starts_with("xl/worksheets/sheet") && n.ends_with(".xml") && recalculated.has(n))
                pairs.emplace_back(n, n);
        return pairs;
    }
    auto ours = workbook_sheets(patched);
    auto theirs = workbook_sheets(recalculated);
    std::set<std::string> done;
    for (const auto& n : patched.names()) {
        if (!is_sheet_part(n) || done.count(n)) continue;
        for (const auto& sh : ours) {
            if (sh.part != n) continue;
            for (const auto& other : theirs)
                if (other.name == sh.name) {
                    if (is_sheet_part(other.part) && recalculated.has(other.part)) pairs.emplace_back(n, other.part);
                    break;
                }
            break;
        }
        done.insert(n);
    }
    return pairs;
}

std::string force_full_calc(const std::string& workbook_xml) {
    auto part = load_part(workbook_xml, workbook_part);
    auto root = part->root();
    auto calc = child_in(root, ns_main, "calcPr");
    if (!calc) {
        // The schema's order of the workbook's children after calcPr.
        static const char* const later[] = {"oleSize",        "customWorkbookViews", "pivotCaches",
                                            "smartTagPr",     "smartTagTypes",       "webPublishing",
                                            "fileRecoveryPr", "webPublishObjects",   "extLst"};
        pugi::xml_node before;
        for (auto c = root.first_child(); c && !before; c = c.next_sibling())
            for (const char* l : later)
                if (is_element(c, ns_main, l)) {
                    before = c;
                    break;
                }
        calc = add_main_element(root, "calcPr", before);
    }
    static const std::pair<const char*, const char*> settings[] = {
        {"calcMode", "auto"},     {"fullCalcOnLoad", "1"}, {"forceFullCalc", "1"},
        {"calcOnSave", "1"},      {"calcCompleted", "0"},  {"calcId", "0"}};
    for (const auto& [k, v] : settings) {
        auto a = calc.attribute(k);
        if (!a) a = calc.append_attribute(k);
        a.set_value(v);
    }
    return save_part(*part);
}

PreparedSheet prepare_sheet(std::string bytes, const std::string& part_name) {
    PreparedSheet sheet;
    sheet.part = load_part(std::move(bytes), part_name);  // the part's bytes become the tree's own
    MainCells is_cell;
    for_each_element(sheet.part->root(), [&](pugi::xml_node cell) {
        if (!is_cell(cell)) return;
        std::string_view r = cell.attribute("r").value();
        if (!r.empty() && child_in(cell, ns_main, "f")) sheet.formulas.emplace_back(r, cell);
    });
    return sheet;
}

std::optional<std::string> finish_sheet(PreparedSheet& sheet, const std::string& recalculated,
                                        const std::string& part_name) {
    auto& formulas = sheet.formulas;
    auto& part = sheet.part;
    // The recalculated part is only read: a scan takes what the formula cells need without building its tree.
    CalcIndex calc_cells;
    for (const auto& [r, cell] : formulas) calc_cells.emplace(r, CalcCell());
    if (!CalcScan(&calc_cells).run(recalculated)) {
        auto calc_part = load_part(recalculated, part_name);  // the parser's error for bad XML
        for (auto& [r, c] : calc_cells) c = CalcCell();
        MainCells is_calc_cell;
        for_each_element(calc_part->root(), [&](pugi::xml_node c) {
            if (!is_calc_cell(c)) return;
            auto it = calc_cells.find(c.attribute("r").value());
            if (it == calc_cells.end()) return;
            auto v = child_in(c, ns_main, "v");
            auto t = c.attribute("t");
            it->second = {true, v ? text_of(v) : std::string(), bool(t), t.value()};
        });
    }
    bool changed = false;
    for (auto& [r, cell] : formulas) {
        const CalcCell& calc = calc_cells[r];
        if (!calc.found) continue;
        auto f = child_in(cell, ns_main, "f");
        auto v = child_in(cell, ns_main, "v");
        const std::string& fresh = calc.v;
        if (fresh.empty()) {
            if (v) {
                cell.remove_child(v);
                changed = true;
            }
            continue;
        }
        if (!v) {
            v = add_main_element(cell, "v", f.next_sibling());
            changed = true;
        }
        if (text_of(v) != fresh) {
            set_text(v, fresh);
            changed = true;
        }
        auto t = cell.attribute("t");
        if (!calc.has_t && t) {
            cell.remove_attribute(t);
            changed = true;
        } else if (calc.has_t && (!t || t.value() != calc.t)) {
            if (!t) t = cell.append_attribute("t");
            t.set_value(calc.t.c_str());
            changed = true;
        }
    }
    if (!changed) return std::nullopt;
    return save_part(*part);
}

std::optional<std::string> patch_sheet_results(std::string part_bytes, const std::string& recalculated,
                                               const std::string& part_name) {
    PreparedSheet sheet;
    try {
        sheet = prepare_sheet(std::move(part_bytes), part_name);
    } catch (const std::runtime_error&) {
        // The recalculated part's errors come first, as when it is the first one read.
        if (!CalcScan(nullptr).run(recalculated)) load_part(recalculated, part_name);
        throw;
    }
    return finish_sheet(sheet, recalculated, part_name);
}

}  // namespace runner::workbook
