/*
 * Checks the workbook text helpers against tables of inputs and expected results: integer parsing
 * and quoting, strict UTF-8 validation with newline folding, and blank stripping and code-point
 * counting over multi-byte text. Each table row runs under SCOPED_TRACE, so a failing expectation
 * names its row.
 */
#include <gtest/gtest.h>

#include <string>

#include "runner/workbook/errors.hpp"
#include "runner/workbook/host_text.hpp"

using namespace runner::workbook;

TEST(HostText, IntAndReprOfRowAttributes) {
    struct Case {
        const char* text;
        bool ok;
        std::int64_t value;
    } cases[] = {
        {"5", true, 5},    {" 5 ", true, 5},  {"+5", true, 5}, {"-5", true, -5}, {"1_0", true, 10},
        {"007", true, 7},  {"\xd9\xa4\xd9\xa2", true, 42}, {"", false, 0},   {"1.0", false, 0},
        {"1__0", false, 0}, {"_1", false, 0}, {"1_", false, 0}, {"0x10", false, 0}, {"- 5", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // v starts at -1, a value no accepted row expects, so a call that reports success without
        // storing a result still fails; for rejected rows v is not inspected.
        std::int64_t v = -1;
        EXPECT_EQ(host_int(c.text, v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
    EXPECT_EQ(host_repr("x"), "'x'");
    // A text holding a single quote is wrapped in double quotes instead of single ones.
    EXPECT_EQ(host_repr("it's"), "\"it's\"");
    // A newline is written as backslash and n, which keeps the result on one line.
    EXPECT_EQ(host_repr("a\nb"), "'a\\nb'");
}

TEST(HostText, Utf8AsTheStrictCodecDecidesIt) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"ascii", "abc", true},
        {"two-byte", "caf\xc3\xa9", true},
        {"four-byte", "\xf0\x9f\x98\x80", true},
        {"last code point", "\xf4\x8f\xbf\xbf", true},
        {"past U+10FFFF", "\xf4\x90\x80\x80", false},
        {"overlong two-byte", "\xc1\xbf", false},
        {"overlong three-byte", "\xe0\x9f\xbf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"cut short", "\xe2\x82", false},
        {"lone continuation", "\x80", false},
        {"latin-1", "caf\xe9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(valid_utf8(c.bytes), c.valid);
    }
    // CRLF and a lone CR both become LF and an existing LF is kept, so three breaks in give three
    // LF out; bytes that are not UTF-8 throw utf8_error instead of being passed on.
    EXPECT_EQ(pipe_text("a\r\nb\rc\n"), "a\nb\nc\n");
    EXPECT_THROW(pipe_text("caf\xe9"), utf8_error);
}

TEST(HostText, StripAndOuterSpaceFollowIsspace) {
    struct Case {
        const char* name;
        std::string text, stripped;
        bool outer;
    } cases[] = {
        {"ascii blanks", " \t7.4.7\r\n", "7.4.7", true},
        {"no-break space and ideographic space", "\xc2\xa0x\xe3\x80\x80", "x", true},
        {"file and unit separators", "\x1cx\x1f", "x", true},
        {"zero-width space is no space", "\xe2\x80\x8bx", "\xe2\x80\x8bx", false},
        {"inner blanks stay", "a b", "a b", false},
        {"all blank", " \xe2\x80\xa8 ", "", true},
        {"empty", "", "", false},
    };
    // In every row outer is true exactly when stripping changed the text, so both helpers are held
    // to the same set of blank characters.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(host_strip(c.text), c.stripped);
        EXPECT_EQ(has_outer_space(c.text), c.outer);
    }
    // The count is of code points, not bytes, so each multi-byte sequence counts once.
    EXPECT_EQ(code_point_count("caf\xc3\xa9/\xf0\x9f\x98\x80"), 6u);
}
