#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace runner::workbook {

// Last column and row of the sheet grid (XFD and 1048576).
inline constexpr std::int64_t max_column = 16384;
inline constexpr std::int64_t max_row = 1048576;

// Bijective base-26 value of col (A = 1); no validation, a non-letter adds its own offset, "" gives 0.
// Saturates instead of overflowing for very long texts.
std::int64_t col_to_num(std::string_view col);
// Letters of column n (1 = A); "" for n <= 0.
std::string num_to_col(std::int64_t n);

struct CellRef {
    std::string letters;  // upper case
    std::int64_t row;     // saturated at INT64_MAX for absurdly long digit runs
};
// Leading letters and digits of ref (upper-cased, trailing text ignored); invalid_argument
// "Bad cell ref: <ref>" when ref does not start with letters followed by digits.
CellRef split_ref(std::string_view ref);

struct RangeRef {
    std::int64_t start_col, start_row, end_col, end_row;
};
// "A1:B2" (upper-cased, whole text, one final line feed tolerated); invalid_argument "Bad range ref: <ref>"
// for another form, "Invalid range order: <ref>" when the end lies before the start.
RangeRef parse_range(std::string_view range_ref);

// Whether a column and row lie on the sheet grid.
bool in_grid(std::int64_t col, std::int64_t row);

// The host's int() of a text: blanks around, one sign, single underscores between digits, decimal digits
// of any script. False when the text is not such an integer; the value saturates at the int64 range.
bool host_int(std::string_view text, std::int64_t& out);
// The host's repr() of a text, as its error messages quote it.
std::string host_repr(std::string_view text);
// Whether the text begins or ends with a character the host's str.strip() removes.
bool has_outer_space(std::string_view text);

class Package;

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
std::string find_sheet_file(const std::string& xlsx_path, const std::string& sheet_name);

}  // namespace runner::workbook
