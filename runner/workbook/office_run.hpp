// Runs of the office: a child with a fresh private profile that recalculates on load, and vexaStatus.
#pragma once
#include <string>
#include <vector>

#include "runner/workbook/child_process.hpp"
#include "runner/workbook/temp_files.hpp"

namespace runner::workbook {

// run_hidden for an soffice command: the child gets a fresh private user profile (removed afterwards)
// that recalculates formulas on load, so it never hands its job to another running office.
ChildResult run_office(const std::vector<std::string>& cmd);
// The same, with the profile's removal handed to *removal, which carries it out while the caller goes on.
ChildResult run_office(const std::vector<std::string>& cmd, BackgroundRemoval& removal);

// vexaStatus: the trimmed version text; missing_file, or std::runtime_error on a failed run.
std::string get_libreoffice_status();

}  // namespace runner::workbook
