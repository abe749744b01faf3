/*
 * Checks that the version command built from the soffice path has two entries, the second being
 * --version.
 */
#include <gtest/gtest.h>

#include "runner/workbook/soffice_args.hpp"

TEST(SofficeArgs, VersionCommand) {
    auto cmd = runner::workbook::version_command("/usr/bin/soffice");
    // Asserted rather than expected, so the test stops before cmd[1] could be read out of range.
    ASSERT_EQ(cmd.size(), 2u);
    EXPECT_EQ(cmd[1], "--version");
}
