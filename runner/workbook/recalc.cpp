#include "runner/workbook/recalc.hpp"

#include <expat.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <type_traits>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "runner/workbook/a1_refs.hpp"
#include "runner/workbook/child_process.hpp"
#include "runner/workbook/errors.hpp"
#include "runner/workbook/file_copy.hpp"
#include "runner/workbook/office_install.hpp"
#include "runner/workbook/part_xml.hpp"
#include "runner/workbook/soffice_args.hpp"

namespace fs = std::filesystem;

namespace runner::workbook {
namespace {

constexpr const char* calc_chain = "xl/calcChain.xml";
constexpr const char* workbook_part = "xl/workbook.xml";
constexpr const char* workbook_rels = "xl/_rels/workbook.xml.rels";
constexpr const char* content_types = "[Content_Types].xml";

[[noreturn]] void refuse_work_dir(const fs::path& dir, const std::string& why) {
    throw std::runtime_error("Refusing recalculation directory " + dir.string() + ": " + why);
}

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

bool same_text(const char* a, const char* b) { return std::string_view(a) == std::string_view(b); }

// Pairs each worksheet part of the patched package with the recalculated part of the sheet of the same
// name: the office numbers its parts by tab position, chart sheets included, so part names do not match.
std::vector<std::pair<std::string, std::string>> pair_sheet_parts(const Package& patched,
                                                                  const Package& recalculated) {
    std::vector<std::pair<std::string, std::string>> pairs;
    auto is_sheet_part = [](const std::string& n) {
        return n.starts_with("xl/worksheets/") && n.ends_with(".xml") && n.find('/', 14) == n.npos;
    };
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

}  // namespace

fs::path recalc_work_dir() {
    const char* temp = std::getenv("TEMP");
    fs::path base = temp && *temp ? fs::path(temp) : fs::current_path();
    fs::path dir = base / "tallyhub_lo_recalc_py";
    fs::create_directories(base);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw os_error(errno, dir.string());
    // The directory is shared and its converted files are copied over inputs: only a private one will do.
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) throw os_error(errno, dir.string());
    if (S_ISLNK(st.st_mode)) refuse_work_dir(dir, "it is a symbolic link");
    if (!S_ISDIR(st.st_mode)) refuse_work_dir(dir, "it is not a directory");
    if (st.st_uid != ::geteuid()) refuse_work_dir(dir, "it belongs to another user");
    if (st.st_mode & (S_IWGRP | S_IWOTH)) refuse_work_dir(dir, "it is writable by group or others");
    return dir;
}

namespace {

// recalc_workbook, with the office profile's removal left to run alongside the caller's next steps.
std::string recalc_in_place(const std::string& input_path, BackgroundRemoval& removal) {
    std::string soffice = resolve_soffice_path();
    fs::path input(input_path);
    require_input(input_path);
    fs::path work = recalc_work_dir();
    // The office names its result after the input: every call converts into a private directory of its
    // own, so runners that recalculate files of the same name under one TEMP never see each other's.
    TempDir outdir(work, "convert_");
    ChildResult res =
        run_office(convert_command(soffice, "xlsx", outdir.path().string(), input_path), removal);
    if (res.status != 0) throw std::runtime_error(res.err.empty() ? "LibreOffice recalc failed" : res.err);
    fs::path result = outdir.path() / input.filename();
    if (!path_exists(result.string()))
        throw std::runtime_error("Converted file not found: " + result.string() + "\nstdout:\n" + res.out +
                                 "\nstderr:\n" + res.err);
    copy_over(result, input);
    return input_path;
}

}  // namespace

std::string recalc_workbook(const std::string& input_path) {
    BackgroundRemoval removal;
    return recalc_in_place(input_path, removal);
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

namespace {

// A worksheet part parsed, with its formula cells in document order: the half of the patch that needs no
// recalculated part.
struct PreparedSheet {
    std::unique_ptr<Part> part;
    std::vector<std::pair<std::string_view, pugi::xml_node>> formulas;
};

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

}  // namespace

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

void drop_calc_chain(const Package& pkg, Replacements& replacements, std::set<std::string>& removals) {
    if (!pkg.has(calc_chain)) return;
    removals.insert(calc_chain);
    // A relationship or content type left pointing at the missing part makes strict readers repair the file.
    if (pkg.has(workbook_rels)) {
        auto rels = load_part(pkg.read(workbook_rels), workbook_rels);
        bool changed = false;
        for (auto rel = rels->root().first_child(); rel;) {
            auto next = rel.next_sibling();
            if (rel.type() == pugi::node_element &&
                resolve_workbook_target(rel.attribute("Target").value()) == calc_chain &&
                !same_text(rel.attribute("TargetMode").value(), "External")) {
                rels->root().remove_child(rel);
                changed = true;
            }
            rel = next;
        }
        if (changed) replacements.emplace_back(workbook_rels, save_part(*rels));
    }
    if (pkg.has(content_types)) {
        auto types = load_part(pkg.read(content_types), content_types);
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
        if (changed) replacements.emplace_back(content_types, save_part(*types));
    }
}

namespace {

// What the patch needs of the input alone: its worksheet parts parsed and xl/workbook.xml with full
// calculation forced, built from the patched copy while the office recalculates.
struct PreparedPackage {
    std::map<std::string, PreparedSheet> sheets;
    std::optional<std::string> workbook;
};

PreparedPackage prepare_package(const fs::path& input, const fs::path& patched) {
    PreparedPackage out;
    copy_private(input, patched);
    Package ours(patched, input.string());
    for (const auto& n : ours.names())
        if (n.starts_with("xl/worksheets/") && n.ends_with(".xml") && n.find('/', 14) == n.npos && !out.sheets.count(n))
            out.sheets.emplace(n, prepare_sheet(ours.read(n), n));
    if (ours.has(workbook_part)) out.workbook = force_full_calc(ours.read(workbook_part));
    return out;
}

}  // namespace

std::string recalc_formulas_patch(const std::string& input_path, const std::optional<std::string>& output_path) {
    fs::path input(input_path);
    require_input(input_path);
    std::string out = output_path && !output_path->empty() ? *output_path : input_path;
    TempDir patch("tallyhub_recalc_patch_");
    // The office always writes a lower-case .xlsx, and recalc_workbook looks for the input's own name.
    fs::path recalc_copy = patch.path() / input.filename();
    recalc_copy.replace_extension(".xlsx");
    copy_private(input, recalc_copy);
    fs::path patched = patch.path() / ("patched_" + input.filename().string());
    // The input's half of the patch is done while the office runs. It is only a head start: when it fails,
    // the steps run again in their order after the recalculation and raise their errors there.
    std::future<PreparedPackage> head_start;
    try {
        head_start = std::async(std::launch::async, prepare_package, input, patched);
    } catch (const std::system_error&) {
    }
    BackgroundRemoval removal;  // the office profile goes while the results are patched
    recalc_in_place(recalc_copy.string(), removal);
    std::optional<PreparedPackage> prepared;
    if (head_start.valid()) {
        try {
            prepared = head_start.get();
        } catch (const std::exception&) {
        }
    }
    if (!prepared) copy_private(input, patched);

    Replacements replacements;
    std::set<std::string> removals;
    {
        // The copies are private: a refused part is named after the caller's package.
        Package ours(patched, input_path), theirs(recalc_copy, "the recalculated copy of " + input_path);
        for (const auto& [part, calc_part] : pair_sheet_parts(ours, theirs)) {
            std::optional<std::string> fresh;
            auto it = prepared ? prepared->sheets.find(part) : std::map<std::string, PreparedSheet>::iterator();
            if (prepared && it != prepared->sheets.end()) {
                fresh = finish_sheet(it->second, theirs.read(calc_part), part);
                prepared->sheets.erase(it);
            } else {
                fresh = patch_sheet_results(ours.read(part), theirs.read(calc_part), part);
            }
            if (fresh) replacements.emplace_back(part, std::move(*fresh));
        }
        if (ours.has(workbook_part))
            replacements.emplace_back(workbook_part, prepared && prepared->workbook
                                                         ? std::move(*prepared->workbook)
                                                         : force_full_calc(ours.read(workbook_part)));
        drop_calc_chain(ours, replacements, removals);
    }
    rewrite_zip(patched, replacements, removals);
    fs::path out_path(out);
    if (out_path.has_parent_path()) fs::create_directories(out_path.parent_path());
    copy_over(patched, out_path);
    return out;
}

}  // namespace runner::workbook
