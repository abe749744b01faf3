#pragma once
#include <filesystem>
#include <string>

namespace runner::workbook {

// Nearest of start and its ancestors that holds an entry "office_win"; start (resolved) when none does.
std::filesystem::path find_project_root(const std::filesystem::path& start);
// Adds the execute bits when the owner's is clear; never fails.
void ensure_executable(const std::filesystem::path& file_path);
// The directory under which the office suite is looked for, recomputed on each call.
std::filesystem::path get_runtime_root();
// The soffice to run; missing_file "office_win not found. root=..." when there is none.
std::string resolve_soffice_path();
// vexaStatus: the trimmed version text; missing_file or std::runtime_error.
std::string get_libreoffice_status();

}  // namespace runner::workbook
