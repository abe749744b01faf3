// Formula texts moved to another cell: which parts follow the move and which stand.
#include <gtest/gtest.h>

#include "runner/workbook/formula_shift.hpp"

using namespace runner::workbook;

TEST(FormulaShift, ReferencesFollowTheMoveAndEverythingElseStands) {
    struct Case {
        const char* formula;
        std::int64_t rows, cols;
        const char* want;
    } cases[] = {
        {"A1*2", 1, 0, "A2*2"},
        {"A1*2", 0, 0, "A1*2"},
        {"B1+$A1+A$1+$A$1", 2, 1, "C3+$A3+B$1+$A$1"},
        {"SUM(A1:B2)", 1, 1, "SUM(B2:C3)"},
        {"SUM(A1:B2:C3)", 1, 0, "SUM(A2:B3:C4)"},
        {"a1+b2", 1, 0, "a2+b3"},  // a part that moves is written anew, one that stands keeps its case
        {"Z1+AZ1", 0, 1, "AA1+BA1"},
        {"Data!A1+'My Sheet'!B2+'it''s'!$C$3", 1, 0, "Data!A2+'My Sheet'!B3+'it''s'!$C$3"},
        {"Sheet1!A1:Sheet1!B2", 1, 0, "Sheet1!A2:Sheet1!B3"},
        {"SUM(Sheet1:Sheet3!A1)", 1, 0, "SUM(Sheet1:Sheet3!A2)"},
        {"[1]Data!A1", 1, 0, "[1]Data!A2"},
        {"'A1'!A1", 1, 0, "'A1'!A2"},  // a sheet whose name reads as a cell is quoted and stands
        {"SUM(A:A)+SUM($B:C)", 5, 1, "SUM(B:B)+SUM($B:D)"},
        {"SUM(1:1)+SUM($2:3)", 1, 5, "SUM(2:2)+SUM($2:4)"},
        {"Data!A:A", 1, 1, "Data!B:B"},
        {"\"A1\"&A1&\"say \"\"B2\"\"\"", 1, 0, "\"A1\"&A2&\"say \"\"B2\"\"\""},
        {"Rate*A1+tax_2020+_xlfn.XLOOKUP(A1,B:B,C:C)", 1, 0, "Rate*A2+tax_2020+_xlfn.XLOOKUP(A2,B:B,C:C)"},
        {"LOG10(A1)+ATAN2(A1,B1)", 1, 0, "LOG10(A2)+ATAN2(A2,B2)"},  // LOG10 reads as a cell but calls
        {"IF(A1=#N/A,#DIV/0!,#REF!)+#NAME?", 1, 0, "IF(A2=#N/A,#DIV/0!,#REF!)+#NAME?"},
        {"SUM(Table1[Col1])+Table1[[#This Row],[A1]]", 1, 0, "SUM(Table1[Col1])+Table1[[#This Row],[A1]]"},
        {"SUM({1,2;3,4})+{\"A1\",2}", 1, 0, "SUM({1,2;3,4})+{\"A1\",2}"},
        {"1.5E+3+A1*1e2+.5", 1, 0, "1.5E+3+A2*1e2+.5"},
        {"TRUE+FALSE+R1C1+A1B2", 1, 1, "TRUE+FALSE+R1C1+A1B2"},
        {"A1 B1:C1", 1, 0, "A2 B2:C2"},  // intersection by a blank
        {"A1:", 1, 0, "A2:"},
        {"XFD1+A1048576", 0, 0, "XFD1+A1048576"},
        {"XFE1+A1048577+A0", 1, 1, "XFE1+A1048577+A0"},  // off the grid already: not references, untouched
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formula);
        EXPECT_EQ(shift_formula(c.formula, c.rows, c.cols), c.want);
    }
}

TEST(FormulaShift, ReferencesMovedOffTheGridBecomeRefErrors) {
    struct Case {
        const char* formula;
        std::int64_t rows, cols;
        const char* want;
    } cases[] = {
        {"A1*2", -1, 0, "#REF!*2"},
        {"A1*2", 0, -1, "#REF!*2"},
        {"$A1*2", 0, -1, "$A1*2"},
        {"A1048576", 1, 0, "#REF!"},
        {"XFD1", 0, 1, "#REF!"},
        {"SUM(A1:B5)+C2", -1, 0, "SUM(#REF!)+C1"},     // the whole area goes
        {"Data!A1+'My Sheet'!A1:A2", -1, 0, "#REF!+#REF!"},  // with its sheet prefix
        {"SUM(B:B)", 5, -2, "SUM(#REF!)"},
        {"SUM(1:1)", -1, 5, "SUM(#REF!)"},
        {"SUM(A:A)", -1, 0, "SUM(A:A)"},  // whole columns do not move down
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formula);
        EXPECT_EQ(shift_formula(c.formula, c.rows, c.cols), c.want);
    }
}

TEST(FormulaShift, UnfinishedTextIsCopied) {
    const char* cases[] = {"\"open", "'open!A1", "Table1[Col", "{1,2", "Data!", "#", ""};
    for (const char* f : cases) {
        SCOPED_TRACE(f);
        EXPECT_EQ(shift_formula(f, 3, 3), f);
    }
}
