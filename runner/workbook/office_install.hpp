// Finding the office: the runtime root beside the program, then soffice under it or on the system.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace runner::workbook {

// Nearest of start (resolved) and its ancestors that holds an entry "office_win"; start (resolved)
// when none does. The walk stops at a directory writable by group or others or owned by another
// user than the current one or root, so nothing planted in a shared directory is ever run.
std::filesystem::path find_project_root(const std::filesystem::path& start);
// Adds the execute bits when the owner's is clear; never fails.
void ensure_executable(const std::filesystem::path& file_path);
// The directory under which the office suite is looked for, recomputed on each call.
std::filesystem::path get_runtime_root();
// The root for an executable at exe_path (symbolic links already resolved).
std::filesystem::path runtime_root_for(const std::filesystem::path& exe_path);
// The soffice to run; missing_file "office_win not found. root=..." when there is none.
std::string resolve_soffice_path();
// The search under root, with system_dirs standing for /usr/bin and /usr/local/bin; same errors.
std::string resolve_soffice_under(const std::filesystem::path& root,
                                  const std::vector<std::filesystem::path>& system_dirs);
}  // namespace runner::workbook
