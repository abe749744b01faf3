// A1 references: column letters, cell and range references, the sheet grid, the places of rows and cells.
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

// Row numbers of a part's r attributes as the scans take them: digits alone (leading zeros read as the
// integer they spell); -1 for any other text.
std::int64_t plain_number(std::string_view text);
// The column a cell's r names: the letters split_ref reads from it; 0 when it names none.
std::int64_t ref_column(std::string_view r);

// The cell a cell's r names as readers place it, whatever row element holds it: one to three ASCII letters
// of either case, then ASCII digits alone (leading zeros read as the integer they spell), on the grid;
// nullopt for any other text (readers drop such a cell or refuse the sheet).
struct CellPlace {
    std::int64_t col, row;
};
inline std::optional<CellPlace> reader_place(std::string_view r) {
    // Inline: the splice calls this for every cell of a part.
    std::int64_t col = 0, row = 0;
    std::size_t i = 0, n = r.size();
    for (; i < n && i < 4; ++i) {
        char c = r[i] >= 'a' && r[i] <= 'z' ? static_cast<char>(r[i] - 32) : r[i];
        if (c < 'A' || c > 'Z') break;
        col = col * 26 + (c - 'A' + 1);
    }
    if (i == 0 || i == 4 || i == n) return std::nullopt;
    for (std::size_t d = i; i < n; ++i) {
        if (r[i] < '0' || r[i] > '9' || i - d > 16) return std::nullopt;
        row = row * 10 + (r[i] - '0');
    }
    if (!in_grid(col, row)) return std::nullopt;
    return CellPlace{col, row};
}
// Whether a cell's r (null-terminated) names, as reader_place reads it, a row other than row, whose decimal
// digits are row_text. Scans call this for every cell: the digits after the letters are compared first.
inline bool names_other_row(const char* r, std::int64_t row, const char* row_text) {
    const char* p = r;
    while ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')) ++p;
    if (p != r) {
        while (*p && *p == *row_text) ++p, ++row_text;
        if (*p == *row_text) return false;
    }
    auto at = reader_place(r);
    return at && at->row != row;
}

// The places of the rows and cells of sheetData as readers give them, counted in part order: a row without
// r is the one after the previous row (the first is row 1), a cell without r (or with an empty one) stands
// in the column after the previous cell's in its row (the first in column A). 0 stands for a place that
// cannot be known: the rows after one whose r names no row, the cells after one whose r names no column.
class SheetPlaces {
public:
    // rows_before: the number of the row before the first one counted (a splice holds rows from the middle).
    explicit SheetPlaces(std::int64_t rows_before = 0) : row_(rows_before) {}
    // The next row: has_r when it has an r, own the number that r gives (0 when it gives none). Its number.
    std::int64_t row(bool has_r, std::int64_t own) {
        if (has_r) {
            row_ = own;
            row_known_ = own > 0;
        } else if (row_known_) {
            ++row_;
        }
        col_ = 0;
        col_known_ = true;
        return row_number();
    }
    // The next cell of the current row, r its attribute (null when absent). Its column.
    std::int64_t cell(const char* r) {
        if (r && *r) {
            col_ = ref_column(r);
            col_known_ = col_ > 0;
        } else if (col_known_) {
            ++col_;
        }
        return col_known_ ? col_ : 0;
    }
    std::int64_t row_number() const { return row_known_ ? row_ : 0; }
    // The reference of a cell at column col of the current row ("" when either is unknown or off the grid).
    std::string ref_at(std::int64_t col) const {
        return in_grid(col, row_number()) ? num_to_col(col) + std::to_string(row_) : std::string();
    }

private:
    std::int64_t row_ = 0, col_ = 0;
    bool row_known_ = true, col_known_ = true;
};

}  // namespace runner::workbook
