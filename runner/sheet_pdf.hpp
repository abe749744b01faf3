// vexaConvertSheetPdf: one sheet copied into a new workbook through openpyxl, then exported to PDF.
#pragma once
#include <pybind11/pybind11.h>

#include <string>

namespace runner {

// The workbook library, imported on the first call (the scope's openpyxl) and held from then on, so that the
// export still finds it from a finaliser at the end of the run, when imports fail. Raises its import error.
pybind11::object workbook_library();

// One-sheet copy through openpyxl (needs the interpreter), then the whole-workbook export;
// std::invalid_argument "Sheet not found: <name>" before any directory is made.
std::string sheet_to_pdf(const std::string& input_path, const std::string& sheet_name,
                         const std::string& output_pdf_path);

}  // namespace runner
