#include "runner/workbook/office_install.hpp"

#include "runner/workbook/errors.hpp"

namespace runner::workbook {

std::filesystem::path find_project_root(const std::filesystem::path& start) { return start; }
void ensure_executable(const std::filesystem::path&) {}
std::filesystem::path get_runtime_root() { return {}; }
std::string resolve_soffice_path() { throw missing_file("office_win not found. root="); }
std::string get_libreoffice_status() { throw std::runtime_error("not built yet"); }

}  // namespace runner::workbook
