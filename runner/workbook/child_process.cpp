#include "runner/workbook/child_process.hpp"

#include <stdexcept>

namespace runner::workbook {

ChildResult run_hidden(const std::vector<std::string>&) { throw std::runtime_error("not built yet"); }
ChildResult run_office(const std::vector<std::string>& cmd) { return run_hidden(cmd); }

}  // namespace runner::workbook
