#include "runner/workbook/cell_edit.hpp"

#include <stdexcept>

namespace runner::workbook {

std::string set_cell_value(const std::string&, const std::string&, const std::string&, const CellText&) {
    throw std::runtime_error("not built yet");
}
std::string set_range_values(const std::string&, const std::string&, const std::string&,
                             const std::vector<std::vector<CellText>>&) {
    throw std::runtime_error("not built yet");
}

}  // namespace runner::workbook
