// A1 references: column letters, cell and range references, the sheet grid.
#pragma once
#include <cstdint>
#include <optional>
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

// An area as a part's attributes hold it ("B1" or "B1:C3": ASCII letters of either case, no "$"), on the
// grid and in order; nullopt for any other text.
std::optional<RangeRef> read_area(std::string_view text);
// "B1:C3", or "B1" for one cell.
std::string area_text(const RangeRef& area);

}  // namespace runner::workbook
