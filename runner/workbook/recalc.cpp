#include "runner/workbook/recalc.hpp"

#include <stdexcept>

namespace runner::workbook {

std::string recalc_workbook(const std::string&) { throw std::runtime_error("not built yet"); }
std::string recalc_formulas_patch(const std::string&, const std::optional<std::string>&) {
    throw std::runtime_error("not built yet");
}

}  // namespace runner::workbook
