#pragma once
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "runner/workbook/package.hpp"

namespace runner::workbook {

// vexaRecalc: recalculates input_path through soffice in place; returns the input path.
std::string recalc_workbook(const std::string& input_path);
// vexaRecalcFormulas: patches fresh cached results into output_path (default: the input itself).
std::string recalc_formulas_patch(const std::string& input_path,
                                  const std::optional<std::string>& output_path);

// The shared recalculation directory tallyhub_lo_recalc_py under $TEMP (the working directory when TEMP is
// unset or empty), created with mode 0700; std::runtime_error naming it when it is a symbolic link, not a
// directory, owned by another user, or writable by group or others.
std::filesystem::path recalc_work_dir();

// xl/workbook.xml with calcPr set to recalculate fully on the next load; the parser's error for bad XML.
std::string force_full_calc(const std::string& workbook_xml);

// The worksheet part with the fresh cached results of its formula cells copied from the recalculated part
// of the same sheet; nullopt when no cell changed (the part then keeps its bytes).
std::optional<std::string> patch_sheet_results(std::string part, const std::string& recalculated,
                                               const std::string& part_name);

// Drops xl/calcChain.xml when the package has it, with its relationship and its content-type override
// (those two parts then join the replacements). Nothing happens without a chain.
void drop_calc_chain(const Package& pkg, Replacements& replacements, std::set<std::string>& removals);

}  // namespace runner::workbook
