#pragma once
#include <string>

namespace runner::workbook {

// vexaConvertPdf: returns the output path.
std::string convert_workbook_to_pdf(const std::string& input_path, const std::string& output_pdf_path);
// vexaConvertSheetPdf: one-sheet copy through openpyxl (needs the interpreter), then the export above.
std::string sheet_to_pdf(const std::string& input_path, const std::string& sheet_name,
                         const std::string& output_pdf_path);

}  // namespace runner::workbook
