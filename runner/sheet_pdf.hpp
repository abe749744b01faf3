// vexaConvertSheetPdf: one sheet copied into a new workbook through openpyxl, then exported to PDF.
#pragma once
#include <string>

namespace runner {

// One-sheet copy through openpyxl (needs the interpreter), then the whole-workbook export;
// std::invalid_argument "Sheet not found: <name>" before any directory is made.
std::string sheet_to_pdf(const std::string& input_path, const std::string& sheet_name,
                         const std::string& output_pdf_path);

}  // namespace runner
