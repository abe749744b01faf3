// Finding the office: the runtime root beside the program, then soffice under it or on the system.
#include "runner/workbook/office_install.hpp"

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include "runner/workbook/errors.hpp"
#include "runner/workbook/host_text.hpp"

namespace runner::workbook {
namespace {

namespace fs = std::filesystem;

bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);  // follows symbolic links
}

// A directory that someone else could have filled: never taken as a root, and never passed.
bool trusted_dir(const fs::path& dir) {
    // stat follows symbolic links, so the checks apply to the directory a link points at; a failed
    // stat also rejects it.
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return false;
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return false;
    return st.st_uid == 0 || st.st_uid == ::geteuid();
}

// Top-down like the host's os.walk: a directory's files in listing order, then its subdirectories;
// links to directories are not entered and unreadable directories are skipped.
void walk_for_soffice(const fs::path& dir, std::vector<fs::path>& found) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    // An unreadable directory, or an error partway through its listing, ends that directory's walk
    // quietly.
    if (ec) return;
    std::vector<fs::path> subdirs;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const auto& entry = it->path();
        std::error_code e2;
        bool is_link = fs::is_symlink(it->symlink_status(e2));
        // status follows links while symlink_status does not, so a link to a directory is treated
        // as a directory and skipped instead of being checked as a file.
        if (fs::is_directory(it->status(e2))) {
            if (!is_link) subdirs.push_back(entry);
            continue;
        }
        auto name = entry.filename().string();
        if ((name == "soffice" || name == "soffice.bin") && is_regular(entry)) {
            // A found soffice is made executable as soon as it is seen, including ones that the
            // later sort ranks lower.
            ensure_executable(entry);
            found.push_back(entry);
        }
    }
    for (const auto& sub : subdirs) walk_for_soffice(sub, found);
}

fs::path executable_path() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return p;
    // canonical throws on failure, so an unreadable /proc/self/exe is reported here.
    return fs::canonical("/proc/self/exe");
}

}  // namespace

fs::path find_project_root(const fs::path& start) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(fs::absolute(start), ec);
    // When weakly_canonical fails, only a lexical cleanup of the absolute path is used.
    if (ec) resolved = fs::absolute(start).lexically_normal();
    for (fs::path dir = resolved;; dir = dir.parent_path()) {
        if (!trusted_dir(dir)) break;
        std::error_code e2;
        // symlink_status counts even a dangling link named office_win.
        if (fs::exists(fs::symlink_status(dir / "office_win", e2))) return dir;
        // Both tests stop at the top, where parent_path returns the same path.
        if (dir == dir.root_path() || dir.parent_path() == dir) break;
    }
    // The resolved start is returned even when it failed the ownership check itself.
    return resolved;
}

void ensure_executable(const fs::path& file_path) {
    struct stat st {};
    if (::stat(file_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (st.st_mode & S_IXUSR) return;
    // Failure is swallowed: the later start of the child reports it instead.
    (void)::chmod(file_path.c_str(), (st.st_mode & 07777) | S_IXUSR | S_IXGRP | S_IXOTH);
}

fs::path runtime_root_for(const fs::path& exe_path) {
    fs::path code_dir = exe_path.parent_path();
    // A python_runner directory takes its parent as the root, except under dist-win or dist-linux,
    // where the upward search runs from the code directory.
    if (code_dir.filename() == "python_runner") {
        fs::path parent = code_dir.parent_path();
        auto name = parent.filename();
        if (name == "resources") return parent;
        if (name == "dist-win" || name == "dist-linux") return find_project_root(code_dir);
        return parent;
    }
    return find_project_root(code_dir);
}

fs::path get_runtime_root() { return runtime_root_for(executable_path()); }

std::string resolve_soffice_under(const fs::path& root, const std::vector<fs::path>& system_dirs) {
#ifdef _WIN32
    (void)system_dirs;
    for (const char* name : {"soffice.com", "soffice.exe", "soffice.bin"}) {
        auto p = root / "office_win" / "program" / name;
        if (is_regular(p)) return p.string();
    }
#else
    // Fixed places come first in order, then each system directory; the walk runs only when none
    // of them holds a regular file.
    std::vector<fs::path> candidates = {root / "office_lin" / "program" / "soffice",
                                        root / "office_lin" / "program" / "soffice.bin"};
    for (const auto& d : system_dirs) candidates.push_back(d / "soffice");
    for (const auto& p : candidates) {
        if (is_regular(p)) {
            ensure_executable(p);
            return p.string();
        }
    }
    std::error_code ec;
    auto lin = root / "office_lin";
    if (fs::exists(lin, ec)) {
        std::vector<fs::path> found;
        walk_for_soffice(lin, found);
        // soffice ranks before soffice.bin, then the shorter path by code points, and stable_sort
        // keeps walk order on ties: office_lin/x/y/soffice beats office_lin/a/soffice.bin.
        std::stable_sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
            int ra = a.filename() == "soffice" ? 0 : 1, rb = b.filename() == "soffice" ? 0 : 1;
            if (ra != rb) return ra < rb;
            return code_point_count(a.string()) < code_point_count(b.string());
        });
        if (!found.empty()) return found.front().string();
    }
#endif
    // The same message on every platform: the application matches on it.
    throw missing_file("office_win not found. root=" + root.string());
}

std::string resolve_soffice_path() {
    // /usr/bin is tried before /usr/local/bin.
    return resolve_soffice_under(get_runtime_root(), {"/usr/bin", "/usr/local/bin"});
}

}  // namespace runner::workbook
