// vexaSetCellValue and vexaSetRangeValues: one sheet edited, the package rewritten once.
#pragma once
#include <string>
#include <vector>

namespace runner::workbook {

// A value as the script passed it: its text form (the host's str()) is all the edit needs.
struct CellText {
    std::string text;
};

// vexaSetCellValue: returns file_path; refuse_other_main_part's and refuse_non_transitional's errors for a
// package whose workbook lies elsewhere or is not transitional. invalid_argument "Cannot change part of an
// array formula: <cell> lies in <range>" for a cell of a multi-cell array formula, "Cannot change part of a
// data table: <cell> lies in <range>" for one of a multi-cell what-if data table; an overwritten
// shared-formula anchor moves to its group.
std::string set_cell_value(const std::string& file_path, const std::string& sheet_name,
                           const std::string& cell_ref, const CellText& value);
// vexaSetRangeValues: every count check runs before any part is read; returns file_path. Refused packages,
// array formulas, data tables and shared-formula anchors as for vexaSetCellValue, over all the range's cells
// at once: a range that covers an array formula or a data table whole replaces it.
std::string set_range_values(const std::string& file_path, const std::string& sheet_name,
                             const std::string& range_ref,
                             const std::vector<std::vector<CellText>>& data);

}  // namespace runner::workbook
