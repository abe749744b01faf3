/*
 * Table-driven unit tests for the A1 reference helpers: column letters to numbers and back,
 * splitting a cell reference, parsing a range, the grid bounds, the strict reader_place, and
 * SheetPlaces, which tracks row and column places for rows and cells that lack an r attribute.
 * Each case runs under SCOPED_TRACE so a failure names its input. Rejected inputs must throw
 * invalid_argument with the exact message text.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "runner/workbook/a1_refs.hpp"

using namespace runner::workbook;

// Columns are numbered in bijective base 26 with A as 1. For example, ZZ is 26*26+26 = 702, and
// XFD is 24*676 + 6*26 + 4 = 16384, the last column.
TEST(A1Refs, ColumnNumbersBothWays) {
    struct Case {
        const char* letters;
        std::int64_t n;
    } cases[] = {{"A", 1}, {"Z", 26}, {"AA", 27}, {"AZ", 52}, {"BA", 53}, {"ZZ", 702}, {"AAA", 703}, {"XFD", 16384}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.letters);
        EXPECT_EQ(col_to_num(c.letters), c.n);
        EXPECT_EQ(num_to_col(c.n), c.letters);
    }
    // Edge cases: an empty string gives 0 and lower case counts the same as upper case. num_to_col
    // gives an empty string for zero or any negative number.
    EXPECT_EQ(col_to_num(""), 0);
    EXPECT_EQ(col_to_num("xfd"), 16384);
    EXPECT_EQ(col_to_num("1"), '1' - 'A' + 1);  // no validation: a digit adds its own (negative) offset
    EXPECT_EQ(num_to_col(0), "");
    EXPECT_EQ(num_to_col(-5), "");
}

TEST(A1Refs, SplitRef) {
    struct Case {
        const char* ref;
        const char* letters;
        std::int64_t row;
    } cases[] = {
        {"b7", "B", 7},        {"B7", "B", 7},       {"B07", "B", 7},     {"B7X", "B", 7},
        {"B7:C9", "B", 7},     {"xfd1048576", "XFD", 1048576},
        {"\xc3\x9f" "1", "SS", 1},              // sharp s upper-cases to SS
        {"B\xd9\xa7", "B", 7},                  // ARABIC-INDIC DIGIT SEVEN is a decimal digit
        {"A99999999999999999999999", "A", INT64_MAX},  // absurd rows saturate instead of overflowing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ref);
        auto r = split_ref(c.ref);
        EXPECT_EQ(r.letters, c.letters);
        EXPECT_EQ(r.row, c.row);
    }
    // Each of these lacks leading letters followed by digits, so it must throw with "Bad cell ref:
    // " plus the input exactly as given.
    for (const char* bad : {"$B$7", "7B", "", "B", "7", " B7", "\xc3\xa9" "1"}) {
        SCOPED_TRACE(bad);
        try {
            split_ref(bad);
            // Reaching this line means no exception was thrown. ADD_FAILURE records that and lets
            // the loop go on to the remaining cases.
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Bad cell ref: ") + bad);
        }
    }
}

// A range must be exactly two plain cell refs joined by a colon. A single trailing newline is
// tolerated, but a second newline, a space, a $ or a sheet prefix is refused. A start past the end
// in either axis gets its own "Invalid range order" message.
TEST(A1Refs, ParseRange) {
    struct Case {
        const char* ref;
        RangeRef want;
    } cases[] = {
        {"a1:b2", {1, 1, 2, 2}}, {"C3:C3", {3, 3, 3, 3}}, {"A1:B2\n", {1, 1, 2, 2}}, {"AA10:AB12", {27, 10, 28, 12}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ref);
        auto r = parse_range(c.ref);
        EXPECT_EQ(r.start_col, c.want.start_col);
        EXPECT_EQ(r.start_row, c.want.start_row);
        EXPECT_EQ(r.end_col, c.want.end_col);
        EXPECT_EQ(r.end_row, c.want.end_row);
    }
    struct Bad {
        const char* ref;
        const char* message;
    } bad[] = {
        {"A1", "Bad range ref: A1"},          {"A1:B2 ", "Bad range ref: A1:B2 "},
        {"$A$1:B2", "Bad range ref: $A$1:B2"}, {"Data!A1:B2", "Bad range ref: Data!A1:B2"},
        {"A1:B2\n\n", "Bad range ref: A1:B2\n\n"}, {"B2:A1", "Invalid range order: B2:A1"},
        {"A2:B1", "Invalid range order: A2:B1"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.ref);
        try {
            parse_range(c.ref);
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// The grid is 1-based, 16384 columns by 1048576 rows. Both far edges lie inside it; one past
// either edge, or row 0, lies outside.
TEST(A1Refs, GridBounds) {
    EXPECT_TRUE(in_grid(1, 1));
    EXPECT_TRUE(in_grid(16384, 1048576));
    EXPECT_FALSE(in_grid(16385, 1));
    EXPECT_FALSE(in_grid(1, 0));
    EXPECT_FALSE(in_grid(1, 1048577));
}

// reader_place is stricter than split_ref: the whole text must be letters then digits, with no $
// and no trailing text, and the place must lie inside the grid. Leading zeros in the row are still
// accepted.
TEST(A1Refs, ReaderPlaceOfACellsR) {
    struct Case {
        const char* r;
        std::int64_t col, row;  // 0, 0: no place
    } cases[] = {
        {"A1", 1, 1}, {"b7", 2, 7}, {"xFd1048576", 16384, 1048576}, {"A01", 1, 1}, {"AB300", 28, 300},
        {"XFE1", 0, 0}, {"A1048577", 0, 0}, {"A0", 0, 0}, {"AAAA1", 0, 0}, {"$A$1", 0, 0}, {"A$1", 0, 0},
        {"A1X", 0, 0}, {"A1:B2", 0, 0}, {"A 1", 0, 0}, {"1", 0, 0}, {"A", 0, 0}, {"", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.r);
        auto at = reader_place(c.r);
        // ASSERT rather than EXPECT, so a mismatch stops the case before at is dereferenced.
        ASSERT_EQ(bool(at), c.col != 0);
        if (at) {
            EXPECT_EQ(at->col, c.col);
            EXPECT_EQ(at->row, c.row);
        }
    }
}

// A row without r takes the previous row number plus one. A row with an r that yields 0 leaves the
// place unknown until the next numbered row. Cells start at column 1 in each row and take the
// previous column plus one, unless their r names a column. An empty r counts as absent, while an r
// that names no column makes the place unknown.
TEST(A1Refs, PlacesOfRowsAndCellsWithoutR) {
    // Each step: a row (has_r, own) or a cell (its r, or null), and the row number or column it gives.
    struct Step {
        char kind;  // 'R' row, 'C' cell
        bool has_r;
        std::int64_t own;
        const char* r;
        std::int64_t want;
    };
    struct Case {
        const char* name;
        std::int64_t rows_before;
        std::vector<Step> steps;
    } cases[] = {
        {"first row is 1, the next follows", 0, {{'R', false, 0, nullptr, 1}, {'R', false, 0, nullptr, 2}}},
        {"numbered rows jump, unnumbered ones follow", 0,
         {{'R', true, 5, nullptr, 5}, {'R', false, 0, nullptr, 6}, {'R', true, 3, nullptr, 3}, {'R', false, 0, nullptr, 4}}},
        {"after rows held elsewhere", 41, {{'R', false, 0, nullptr, 42}}},
        {"a row whose r names none: unknown until the next numbered one", 0,
         {{'R', true, 0, nullptr, 0}, {'R', false, 0, nullptr, 0}, {'R', true, 9, nullptr, 9}, {'R', false, 0, nullptr, 10}}},
        {"cells: A first, then the column after the previous one's", 0,
         {{'R', false, 0, nullptr, 1}, {'C', false, 0, nullptr, 1}, {'C', false, 0, "D1", 4}, {'C', false, 0, nullptr, 5},
          {'C', false, 0, "", 6}, {'C', false, 0, "b9", 2}, {'C', false, 0, nullptr, 3}}},
        {"each row starts at A", 0, {{'R', false, 0, nullptr, 1}, {'C', false, 0, "C1", 3}, {'R', false, 0, nullptr, 2},
                                     {'C', false, 0, nullptr, 1}}},
        {"a cell whose r names no column: unknown until the next named one", 0,
         {{'R', false, 0, nullptr, 1}, {'C', false, 0, "junk", 0}, {'C', false, 0, nullptr, 0}, {'C', false, 0, "C1", 3},
          {'C', false, 0, nullptr, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // rows_before counts rows already seen, so the first unnumbered row here is rows_before +
        // 1, e.g. 41 gives 42.
        SheetPlaces places(c.rows_before);
        for (const auto& s : c.steps)
            EXPECT_EQ(s.kind == 'R' ? places.row(s.has_r, s.own) : places.cell(s.r), s.want);
    }
    // After one unnumbered row the current row is 1, so column 28 (A=1 times 26, plus B=2) gives
    // "AB1". Column 0, or any column past max_column, gives an empty string.
    SheetPlaces places;
    places.row(false, 0);
    EXPECT_EQ(places.ref_at(28), "AB1");
    EXPECT_EQ(places.ref_at(0), "");
    EXPECT_EQ(places.ref_at(max_column + 1), "");
}
