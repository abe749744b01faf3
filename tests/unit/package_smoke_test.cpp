/*
 * Checks that convert_command yields ten arguments, with --convert-to at index 5 and the input
 * path last.
 */
#include <gtest/gtest.h>

#include "runner/workbook/soffice_args.hpp"

TEST(SofficeArgs, ConvertCommandKeepsArgumentOrder) {
    auto cmd = runner::workbook::convert_command("soffice", "xlsx", "/out", "/in/book.xlsx");
    ASSERT_EQ(cmd.size(), 10u);
    EXPECT_EQ(cmd[5], "--convert-to");
    EXPECT_EQ(cmd[9], "/in/book.xlsx");
}
