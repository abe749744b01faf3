#pragma once
#include <string>

namespace runner::workbook {

// vexaConvertPdf: returns the output path; missing_file for a missing input (after the soffice
// search), std::runtime_error for a failed conversion or a missing PDF, os_error naming the output when
// the PDF cannot be put there (a full disk); on every failure the output is left untouched. The PDF
// replaces the output in one rename, a symbolic link there included (never followed).
std::string convert_workbook_to_pdf(const std::string& input_path, const std::string& output_pdf_path);
// vexaConvertSheetPdf: one-sheet copy through openpyxl (needs the interpreter), then the export above;
// std::invalid_argument "Sheet not found: <name>" before any directory is made.
std::string sheet_to_pdf(const std::string& input_path, const std::string& sheet_name,
                         const std::string& output_pdf_path);

}  // namespace runner::workbook
