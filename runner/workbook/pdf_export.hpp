// vexaConvertPdf: a workbook exported to PDF by the office, the PDF put in place in one rename.
#pragma once
#include <string>

namespace runner::workbook {

// vexaConvertPdf: returns the output path; check_input's errors for an input that is missing (after the
// soffice search) or no readable regular file, and refuse_output_over_input's for an output that names the
// input, before the office runs; std::runtime_error for a failed conversion or a missing PDF, os_error naming the output when
// the PDF cannot be put there (a full disk); on every failure the output is left untouched. The PDF
// replaces the output in one rename, a symbolic link there included (never followed).
std::string convert_workbook_to_pdf(const std::string& input_path, const std::string& output_pdf_path);
// The same with the soffice to run given (the search above is skipped).
std::string convert_workbook_to_pdf(const std::string& soffice, const std::string& input_path,
                                    const std::string& output_pdf_path);

}  // namespace runner::workbook
