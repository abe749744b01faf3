// vexaRecalc and vexaRecalcFormulas: the private work directory and the office round trip.
#include "runner/workbook/recalc.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "runner/workbook/errors.hpp"
#include "runner/workbook/file_copy.hpp"
#include "runner/workbook/office_install.hpp"
#include "runner/workbook/office_run.hpp"
#include "runner/workbook/package.hpp"
#include "runner/workbook/part_xml.hpp"
#include "runner/workbook/result_patch.hpp"
#include "runner/workbook/soffice_args.hpp"
#include "runner/workbook/temp_files.hpp"
#include "runner/workbook/workbook_parts.hpp"
#include "runner/workbook/workbook_file.hpp"

namespace fs = std::filesystem;

namespace runner::workbook {
namespace {

// Whether dir can be this user's work directory; made with mode 0700 when absent. Its converted files are
// copied over inputs, so only a directory of the caller's own that no one else can write into will do: not
// a symbolic link, nor anything but a directory.
bool usable_work_dir(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw os_error(errno, dir.string());
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) throw os_error(errno, dir.string());
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

}  // namespace

RecalcWorkDir recalc_work_dir() {
    const char* temp = std::getenv("TEMP");
    fs::path base = temp && *temp ? fs::path(temp) : fs::current_path();
    fs::create_directories(base);
    fs::path shared = base / "tallyhub_lo_recalc_py";
    if (usable_work_dir(shared)) return {shared, nullptr};
    // Where TEMP is shared by several users (as /tmp is), the first one's directory is theirs alone: every
    // other user works in one of their own beside it, named for their user id, never in the other's.
    std::string own_name = "tallyhub_lo_recalc_py-" + std::to_string(::geteuid());
    fs::path own = base / own_name;
    if (usable_work_dir(own)) return {own, nullptr};
    // Both names are known in advance, and another user may have made both first (in a sticky TEMP the
    // caller cannot remove them): a name drawn at random cannot be taken before, and goes with the call.
    auto fresh = std::make_unique<TempDir>(base, own_name + "-");
    fs::path path = fresh->path();
    return {path, std::move(fresh)};
}

namespace {

// The package at path, or nullopt when it cannot be opened as one: a refusal before the office runs reads it,
// and leaves what cannot be read to the later steps to report.
std::optional<Package> readable_package(const fs::path& path, const std::string& shown) {
    try {
        return std::optional<Package>(std::in_place, path, shown);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// The office's recalculation of input_path, put in place of the file itself (target, input_path's file with
// its links resolved), with the office profile's removal left to run alongside the caller's next steps. The
// office reads the path as given and names its result after it. A workbook whose sheets the office cannot
// read is refused when refuse_unread is set.
void recalc_in_place(const std::string& soffice, const std::string& input_path, const fs::path& target,
                     BackgroundRemoval& removal, bool refuse_unread) {
    // The office would put an empty workbook in its place.
    if (refuse_unread)
        if (auto pkg = readable_package(target, input_path)) {
            refuse_unread_workbook(*pkg, input_path);
            refuse_malformed_parts(*pkg);
        }
    // A fresh work directory is removed as the call unwinds, however it ends (a termination too).
    RecalcWorkDir work = recalc_work_dir();
    // The office names its result after the input: every call converts into a private directory of its
    // own, so runners that recalculate files of the same name under one TEMP never see each other's.
    TempDir outdir(work.path, "convert_");
    ChildResult res =
        run_office(convert_command(soffice, "xlsx", outdir.path().string(), input_path), removal);
    if (res.status != 0) throw std::runtime_error(res.err.empty() ? "LibreOffice recalc failed" : res.err);
    fs::path result = outdir.path() / fs::path(input_path).filename();
    if (!path_exists(result.string()))
        throw std::runtime_error("Converted file not found: " + result.string() + "\nstdout:\n" + res.out +
                                 "\nstderr:\n" + res.err);
    copy_over(result, target, input_path);
}

}  // namespace

std::string recalc_workbook(const std::string& input_path) {
    std::string soffice = resolve_soffice_path();
    // Held from before the office reads the workbook until its result is in place.
    LockedWorkbook book(input_path);
    BackgroundRemoval removal;
    recalc_in_place(soffice, input_path, book.real(), removal, true);
    return input_path;
}

namespace {

// What the patch needs of the input alone, built from the patched copy while the office recalculates:
// the formula references of each worksheet part a splice can take, the tree of every other one, and
// xl/workbook.xml with full calculation forced.
struct PreparedPackage {
    std::map<std::string, FormulaRefs> splices;
    std::map<std::string, PreparedSheet> sheets;
    std::optional<std::string> workbook;
};

PreparedPackage prepare_package(const fs::path& input, const std::string& shown, const fs::path& patched) {
    PreparedPackage out;
    copy_private(input, patched);
    Package ours(patched, shown);
    for (const auto& n : worksheet_parts(ours)) {
        if (auto refs = scan_formula_refs(ours, n))
            out.splices.emplace(n, std::move(*refs));
        else
            out.sheets.emplace(n, prepare_sheet(ours.read(n), n));
    }
    if (ours.has(workbook_part)) out.workbook = force_full_calc(ours.read(workbook_part));
    return out;
}

}  // namespace

std::string recalc_formulas_patch(const std::string& input_path, const std::optional<std::string>& output_path) {
    InputFile source = check_input(input_path);
    std::string out = output_path && !output_path->empty() ? *output_path : input_path;
    // The file rewritten is locked from before the input is read until the result is in place: the input
    // itself when the output names it too, else an output that exists already.
    std::optional<LockedWorkbook> target;
    bool in_place = out == input_path || names_file(out, source);
    if (in_place)
        target.emplace(input_path);
    else if (path_exists(out))
        target.emplace(out, "Output file");
    const fs::path input = in_place ? target->real() : source.real;
    // Refused before the office runs and before anything is written. Only a package can be patched: the
    // office would make a workbook of a file that is none (an empty one of 0 bytes, text of a text file),
    // and the patch would then fail on the copy, a temporary file the script never saw.
    {
        Package pkg(input, input_path);
        refuse_other_main_part(pkg, input_path);
        refuse_non_transitional(pkg, input_path);
        // The office cannot load a workbook whose workbook part is not well-formed, and says only that it
        // failed; both parts are small. Worksheets, which may be large, are read while it runs.
        for (const char* part : {workbook_part, workbook_rels})
            if (pkg.has(part)) check_part(pkg, part, XmlRules::xml);
    }
    TempDir patch("tallyhub_recalc_patch_");
    // The office always writes a lower-case .xlsx, and recalc_workbook looks for the input's own name.
    fs::path recalc_copy = patch.path() / fs::path(input_path).filename();
    recalc_copy.replace_extension(".xlsx");
    copy_private(input, recalc_copy);
    fs::path patched = patch.path() / ("patched_" + fs::path(input_path).filename().string());
    // The input's half of the patch is done while the office runs. It is only a head start: when it fails,
    // the steps run again in their order after the recalculation and raise their errors there. A part it
    // finds malformed is raised at once, in place of the office's failure too: the office reads nothing of
    // such a sheet, and the steps after it would not read a sheet the office left out of its copy.
    std::future<PreparedPackage> head_start;
    try {
        head_start = std::async(std::launch::async, prepare_package, input, input_path, patched);
    } catch (const std::system_error&) {
    }
    BackgroundRemoval removal;  // the office profile goes while the results are patched
    std::exception_ptr office_failure;
    try {
        recalc_in_place(resolve_soffice_path(), recalc_copy.string(), recalc_copy, removal, false);
    } catch (const std::exception&) {
        office_failure = std::current_exception();
    }
    std::optional<PreparedPackage> prepared;
    if (head_start.valid()) {
        try {
            prepared = head_start.get();
        } catch (const bad_part_xml&) {
            throw;
        } catch (const std::exception&) {
        }
    }
    if (office_failure) std::rethrow_exception(office_failure);
    if (!prepared) copy_private(input, patched);

    Replacements replacements;
    std::set<std::string> removals;
    std::vector<StreamedSheet> spliced;  // their files stay open until the package is rewritten
    {
        // The copies are private: a refused part is named after the caller's package.
        Package ours(patched, input_path), theirs(recalc_copy, "the recalculated copy of " + input_path);
        for (const auto& [part, calc_part] : pair_sheet_parts(ours, theirs)) {
            // The splice keeps every byte it does not change and reads the recalculated part as it is
            // inflated; a layout it cannot be sure of goes to the tree.
            std::optional<FormulaRefs> refs;
            if (prepared) {
                if (auto it = prepared->splices.find(part); it != prepared->splices.end()) {
                    refs = std::move(it->second);
                    prepared->splices.erase(it);
                }
            } else {
                refs = scan_formula_refs(ours, part);
            }
            if (refs) {
                SplicedSheet s = splice_sheet_results(ours, part, *refs, theirs, calc_part);
                if (s.spliced) {
                    if (s.part) spliced.push_back(std::move(*s.part));
                    continue;
                }
            }
            // The tree path holds the recalculated part whole: its read errors come first, then its parser's.
            std::string recalculated = theirs.read(calc_part);
            std::optional<std::string> fresh;
            auto it = prepared ? prepared->sheets.find(part) : std::map<std::string, PreparedSheet>::iterator();
            if (prepared && it != prepared->sheets.end()) {
                fresh = finish_sheet(it->second, recalculated, part);
                prepared->sheets.erase(it);
            } else {
                fresh = patch_sheet_results(ours.read(part), recalculated, part);
            }
            if (fresh) replacements.emplace_back(part, std::move(*fresh));
        }
        if (ours.has(workbook_part))
            replacements.emplace_back(workbook_part, prepared && prepared->workbook
                                                         ? std::move(*prepared->workbook)
                                                         : force_full_calc(ours.read(workbook_part)));
        drop_calc_chain(ours, replacements, removals);
    }
    std::vector<DeflatedPart> deflated;
    for (const auto& s : spliced) deflated.push_back(s.part);
    rewrite_zip(patched, replacements, removals, ".tmpzip", deflated);
    fs::path out_path(out);
    if (target)
        out_path = target->real();
    else if (out_path.has_parent_path())
        fs::create_directories(out_path.parent_path());
    copy_over(patched, out_path, out);
    return out;
}

}  // namespace runner::workbook
