// The workbook's structure: its part names, the sheet list and where each sheet lives, the calculation chain.
#pragma once
#include <optional>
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

// The relationship type of a worksheet (chart, dialog and macro sheets have types of their own).
inline constexpr const char* worksheet_type =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";

// A sheet of the workbook as xl/workbook.xml and its relationships name it.
struct SheetEntry {
    std::string name;    // the sheet's name attribute
    std::string target;  // the relationship's Target, unchanged
    std::string part;    // the part that target names inside the package
    std::string type;    // the relationship's Type, unchanged ("" when it has none)
};
// The part a relationship target names, for a relationships part of the folder base ("" for the package
// root, "xl/" for xl/workbook.xml's): from the package root when it begins with "/", else relative to
// base; dot segments resolved ("" when they climb above the root).
std::string resolve_target(std::string_view base, std::string_view target);
// resolve_target for the relationships of xl/workbook.xml.
std::string resolve_workbook_target(std::string_view target);
// Every sheet of the workbook, in document order, whose relationship id resolves; the reader's error
// for a missing xl/workbook.xml or relationships part, the parser's for malformed XML.
std::vector<SheetEntry> workbook_sheets(const Package& pkg);
// The worksheet part of the sheet named exactly sheet_name; invalid_argument "Sheet not found: <name>",
// or "Unexpected sheet target: <target>" when the sheet's part lies outside xl/worksheets/.
std::string find_sheet_file(const Package& pkg, const std::string& sheet_name);
// The worksheets among sheets (workbook_sheets of pkg) that the package holds, in their order, each part
// once (its first sheet): those whose relationship has the worksheet type, wherever their parts stand.
std::vector<const SheetEntry*> worksheet_entries(const Package& pkg, const std::vector<SheetEntry>& sheets);
// The parts of worksheet_entries. A package without xl/workbook.xml or its relationships part has no sheet
// list: its parts named xl/worksheets/sheet*.xml, in archive order. Errors as workbook_sheets.
std::vector<std::string> worksheet_parts(const Package& pkg);
// Whether the package has the two parts a sheet list is read from.
bool has_sheet_list(const Package& pkg);

// The package's main part: the target of the officeDocument relationship of _rels/.rels, resolved from the
// package root; nullopt when that part is missing or not well-formed, or names no such relationship or no
// part.
std::optional<std::string> main_part(const Package& pkg);
// Refuses a package whose main part is not xl/workbook.xml, which the office reads in its place: the
// reader's error for the missing xl/workbook.xml, or, when the package also holds one, invalid_argument
// "<shown_as> keeps its workbook in <part>, not in xl/workbook.xml; ...". Nothing when main_part is nullopt
// or names a part the package lacks.
void refuse_other_main_part(const Package& pkg, const std::string& shown_as);
// Refuses a workbook whose xl/workbook.xml root is not in the transitional main namespace, whose parts the
// edits would fill with transitional elements: invalid_argument "<shown_as> is a Strict Open XML workbook;
// ..." for Strict, "<shown_as> is not a transitional Open XML workbook (its workbook part is in the
// namespace <ns>); ..." or "(... in no namespace)" for any other. Nothing for a package without
// xl/workbook.xml or whose root cannot be read (the later steps report it).
void refuse_non_transitional(const Package& pkg, const std::string& shown_as);

// Refuses, for vexaRecalc, a workbook whose main part is in neither the transitional nor the Strict namespace:
// the office opens it, reads no sheet and saves an empty workbook. invalid_argument "<shown_as> is not a
// transitional Open XML workbook (its workbook part is in ...); the office reads none of its sheets, ...".
// Nothing for any other package, one that cannot be read included (the office reports it).
void refuse_unread_workbook(const Package& pkg, const std::string& shown_as);
// Refuses, for vexaRecalc, a workbook whose workbook part, its relationships or a part in xl/worksheets/ is
// not namespace well-formed: the office saves what it could read of such a part over the input, and the
// rest of it is lost. bad_part_xml as check_part raises it (office rules); nothing for a part that cannot be
// read (the office reports it).
void refuse_malformed_parts(const Package& pkg);

// Drops xl/calcChain.xml when the package has it, with its relationship and its content-type override
// (those two parts then join the replacements). Nothing happens without a chain.
void drop_calc_chain(const Package& pkg, Replacements& replacements, std::set<std::string>& removals);

}  // namespace runner::workbook
