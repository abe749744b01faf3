#pragma once
#include <string>
#include <vector>

namespace runner::workbook {

struct ChildResult {
    int status = 0;    // exit status; 128 + signal number for a child killed by a signal
    std::string out;   // standard output, strict UTF-8, line ends folded to "\n"
    std::string err;   // standard error, likewise
};

// Runs cmd[0] with the rest as arguments, no shell, stdin from the null device, both pipes read to
// their end. Throws std::system_error when the child cannot start, std::runtime_error on bad UTF-8.
ChildResult run_hidden(const std::vector<std::string>& cmd);

// run_hidden for an soffice command: the child gets a fresh private user profile (removed afterwards)
// that recalculates formulas on load, so it never hands its job to another running office.
ChildResult run_office(const std::vector<std::string>& cmd);

}  // namespace runner::workbook
