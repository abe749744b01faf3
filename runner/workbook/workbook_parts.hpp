// The workbook's structure: its part names, the sheet list and where each sheet lives, the calculation chain.
#pragma once
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runner/workbook/package.hpp"

namespace runner::workbook {

inline constexpr const char* workbook_part = "xl/workbook.xml";
inline constexpr const char* workbook_rels = "xl/_rels/workbook.xml.rels";
inline constexpr const char* calc_chain_part = "xl/calcChain.xml";
inline constexpr const char* content_types_part = "[Content_Types].xml";

// Whether a part name is a worksheet part: an .xml directly in xl/worksheets/.
bool is_sheet_part(std::string_view name);

// A sheet of the workbook as xl/workbook.xml and its relationships name it.
struct SheetEntry {
    std::string name;    // the sheet's name attribute
    std::string target;  // the relationship's Target, unchanged
    std::string part;    // the part that target names inside the package
};
// The part a relationship target of xl/workbook.xml names: from the package root when it begins with "/",
// else relative to xl/; dot segments resolved ("" when they climb above the root).
std::string resolve_workbook_target(std::string_view target);
// Every sheet of the workbook, in document order, whose relationship id resolves; the reader's error
// for a missing xl/workbook.xml or relationships part, the parser's for malformed XML.
std::vector<SheetEntry> workbook_sheets(const Package& pkg);
// The worksheet part of the sheet named exactly sheet_name; invalid_argument "Sheet not found: <name>",
// or "Unexpected sheet target: <target>" when the sheet's part lies outside xl/worksheets/.
std::string find_sheet_file(const Package& pkg, const std::string& sheet_name);

// invalid_argument "<shown_as> is a Strict Open XML workbook; ..." when xl/workbook.xml is in the Strict
// namespace, whose parts the edits would fill with transitional elements; nothing for any other package,
// one that cannot be read included (the later steps report it).
void refuse_strict(const Package& pkg, const std::string& shown_as);

// Drops xl/calcChain.xml when the package has it, with its relationship and its content-type override
// (those two parts then join the replacements). Nothing happens without a chain.
void drop_calc_chain(const Package& pkg, Replacements& replacements, std::set<std::string>& removals);

}  // namespace runner::workbook
