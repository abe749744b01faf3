#include "runner/workbook/recalc.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "runner/workbook/a1_refs.hpp"
#include "runner/workbook/child_process.hpp"
#include "runner/workbook/errors.hpp"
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

// A copy that the call owns: writable by the owner even when the input is read-only.
void copy_private(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
}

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

std::string recalc_workbook(const std::string& input_path) {
    std::string soffice = resolve_soffice_path();
    fs::path input(input_path);
    require_input(input_path);
    fs::path work = recalc_work_dir();
    fs::path name = input.filename();
    fs::path outdir = work, source = input;
    std::optional<TempDir> own;
    std::error_code ec;
    if (fs::equivalent(input, work / name, ec)) {
        // The input is the file an earlier run left here: convert a private copy, never the input itself.
        own.emplace("tallyhub_recalc_own_");
        source = own->path() / name;
        copy_private(input, source);
        outdir = own->path() / "out";
        fs::create_directory(outdir);
    } else if (fs::symlink_status(work / name, ec).type() != fs::file_type::not_found) {
        fs::remove(work / name);
    }
    ChildResult res = run_office(convert_command(soffice, "xlsx", outdir.string(), source.string()));
    if (res.status != 0) throw std::runtime_error(res.err.empty() ? "LibreOffice recalc failed" : res.err);
    fs::path result = outdir / name;
    if (!path_exists(result.string()))
        throw std::runtime_error("Converted file not found: " + result.string() + "\nstdout:\n" + res.out +
                                 "\nstderr:\n" + res.err);
    copy_over(result, input);
    return input_path;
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

std::optional<std::string> patch_sheet_results(const std::string& part_bytes, const std::string& recalculated,
                                               const std::string& part_name) {
    auto calc_part = load_part(recalculated, part_name);
    std::unordered_map<std::string_view, pugi::xml_node> calc_cells;
    for_each_element(calc_part->root(), [&](pugi::xml_node c) {
        if (local_name(c.name()) != "c" || !is_element(c, ns_main, "c")) return;
        std::string_view r = c.attribute("r").value();
        if (!r.empty()) calc_cells[r] = c;  // a repeated reference: the later cell wins
    });
    auto part = load_part(part_bytes, part_name);
    bool changed = false;
    for_each_element(part->root(), [&](pugi::xml_node cell) {
        if (local_name(cell.name()) != "c" || !is_element(cell, ns_main, "c")) return;
        std::string_view r = cell.attribute("r").value();
        if (r.empty()) return;
        auto it = calc_cells.find(r);
        if (it == calc_cells.end()) return;
        auto f = child_in(cell, ns_main, "f");
        if (!f) return;  // only formula cells take results
        pugi::xml_node calc = it->second;
        auto calc_v = child_in(calc, ns_main, "v");
        auto v = child_in(cell, ns_main, "v");
        std::string fresh = calc_v ? text_of(calc_v) : std::string();
        if (fresh.empty()) {
            if (v) {
                cell.remove_child(v);
                changed = true;
            }
            return;
        }
        if (!v) {
            v = add_main_element(cell, "v", f.next_sibling());
            changed = true;
        }
        if (text_of(v) != fresh) {
            set_text(v, fresh);
            changed = true;
        }
        auto t = cell.attribute("t"), calc_t = calc.attribute("t");
        if (!calc_t && t) {
            cell.remove_attribute(t);
            changed = true;
        } else if (calc_t && (!t || !same_text(t.value(), calc_t.value()))) {
            if (!t) t = cell.append_attribute("t");
            t.set_value(calc_t.value());
            changed = true;
        }
    });
    if (!changed) return std::nullopt;
    return save_part(*part);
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

std::string recalc_formulas_patch(const std::string& input_path, const std::optional<std::string>& output_path) {
    fs::path input(input_path);
    require_input(input_path);
    std::string out = output_path && !output_path->empty() ? *output_path : input_path;
    TempDir patch("tallyhub_recalc_patch_");
    // The office always writes a lower-case .xlsx, and recalc_workbook looks for the input's own name.
    fs::path recalc_copy = patch.path() / input.filename();
    recalc_copy.replace_extension(".xlsx");
    copy_private(input, recalc_copy);
    recalc_workbook(recalc_copy.string());
    fs::path patched = patch.path() / ("patched_" + input.filename().string());
    copy_private(input, patched);

    Replacements replacements;
    std::set<std::string> removals;
    {
        Package ours(patched), theirs(recalc_copy);
        for (const auto& [part, calc_part] : pair_sheet_parts(ours, theirs))
            if (auto fresh = patch_sheet_results(ours.read(part), theirs.read(calc_part), part))
                replacements.emplace_back(part, std::move(*fresh));
        if (ours.has(workbook_part)) replacements.emplace_back(workbook_part, force_full_calc(ours.read(workbook_part)));
        drop_calc_chain(ours, replacements, removals);
    }
    rewrite_zip(patched, replacements, removals);
    fs::path out_path(out);
    if (out_path.has_parent_path()) fs::create_directories(out_path.parent_path());
    copy_over(patched, out_path);
    return out;
}

}  // namespace runner::workbook
