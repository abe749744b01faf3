// vexaConvertSheetPdf: one sheet copied into a new workbook through openpyxl, then exported to PDF.
#pragma once
#include <pybind11/pybind11.h>

#include <string>

namespace runner {

// One-sheet copy through the workbook library openpyxl (needs the interpreter), then the whole-workbook
// export; std::invalid_argument "Sheet not found: <name>" before any directory is made, for a name that
// is no worksheet's (a chart sheet's included).
// Lets a failed save of the copy remove every temporary file the library made for it. Called once, before
// the interpreter starts (a hook added later would be announced to the script's own audit hooks).
void watch_library_temp_files();

std::string sheet_to_pdf(const pybind11::object& openpyxl, const std::string& input_path,
                         const std::string& sheet_name, const std::string& output_pdf_path);

}  // namespace runner
