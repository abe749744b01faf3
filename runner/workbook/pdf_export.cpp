#include "runner/workbook/pdf_export.hpp"

#include <stdexcept>

namespace runner::workbook {

std::string convert_workbook_to_pdf(const std::string&, const std::string&) {
    throw std::runtime_error("not built yet");
}
std::string sheet_to_pdf(const std::string&, const std::string&, const std::string&) {
    throw std::runtime_error("not built yet");
}

}  // namespace runner::workbook
