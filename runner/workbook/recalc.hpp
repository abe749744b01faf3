#pragma once
#include <optional>
#include <string>

namespace runner::workbook {

// vexaRecalc: recalculates input_path through soffice in place; returns the input path.
std::string recalc_workbook(const std::string& input_path);
// vexaRecalcFormulas: patches fresh cached results into output_path (default: the input itself).
std::string recalc_formulas_patch(const std::string& input_path,
                                  const std::optional<std::string>& output_path);

}  // namespace runner::workbook
