/*
 * Tests the zip helpers used to read OOXML packages: joining relationship targets onto a part's
 * folder, naming a part's folder and relationships part, decoding raw entry names as UTF-8 or code
 * page 437, and ZipReader's open failures and read limit. The limit test builds a one-entry
 * archive with libzip in a temporary directory. It then rewrites the inflated size stated in both
 * headers to show that read still stops at its limit.
 */
#include <gtest/gtest.h>

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <stdlib.h>

#include "plotlens/ooxml/zip_reader.hpp"

using namespace plotlens::ooxml;

TEST(ResolveTarget, RelativeRootedAndDotted) {
    struct Case {
        const char* folder;
        const char* target;
        const char* want;
    } cases[] = {
        {"xl/drawings", "../charts/chart1.xml", "xl/charts/chart1.xml"},
        {"xl/drawings", "chart1.xml", "xl/drawings/chart1.xml"},
        {"xl/drawings", "../../../charts/c1.xml", "charts/c1.xml"},  // never above the root
        {"xl/drawings", "/xl/charts/chart1.xml", "xl/charts/chart1.xml"},  // from the package root
        {"xl/drawings", "//xl//charts/./chart1.xml", "xl/charts/chart1.xml"},
        {"xl/drawings", "/xl/../charts/c1.xml", "charts/c1.xml"},
        {"xl/drawings", "/../xl/charts/chart1.xml", "xl/charts/chart1.xml"},
        {"xl/drawings", "./../charts//chart1.xml", "xl/charts/chart1.xml"},
        {"xl/drawings", "../charts/../charts/chart2.xml", "xl/charts/chart2.xml"},
        {"xl/drawings", "../charts/", "xl/charts"},
        // ".." only at the end: no "/../" in the text, so nothing is consumed.
        {"xl/drawings", "sub/..", "xl/drawings/sub/.."},
        {"xl", "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
        {"xl/worksheets", "../drawings/drawing1.xml", "xl/drawings/drawing1.xml"},
    };
    // Rooted targets start from the package root, "." and empty segments drop out, and each ".."
    // removes one segment but stops at the root. For example, xl/drawings plus three ".." runs out
    // of segments after two, leaving charts/c1.xml.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " + " + c.target);
        EXPECT_EQ(resolve_target(c.folder, c.target), c.want);
    }
}

TEST(PartNames, FolderAndRelationshipPart) {
    struct Case {
        const char* part;
        const char* folder;
        const char* rels;
    } cases[] = {
        {"xl/drawings/drawing1.xml", "xl/drawings", "xl/drawings/_rels/drawing1.xml.rels"},
        {"xl/drawings/drawings/drawing2.xml", "xl/drawings/drawings",
         "xl/drawings/drawings/_rels/drawing2.xml.rels"},
        {"xl/workbook.xml", "xl", "xl/_rels/workbook.xml.rels"},
        {"book.xml", "", "_rels/book.xml.rels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part);
        EXPECT_EQ(part_folder(c.part), c.folder);
        EXPECT_EQ(rels_part_name(c.part), c.rels);
    }
}

TEST(EntryNames, DecodedAsTheHostDoes) {
    struct Case {
        std::string raw;
        bool utf8_flag;
        std::string want;
    } cases[] = {
        {"xl/charts/chart1.xml", false, "xl/charts/chart1.xml"},
        {"xl/charts/chart1.xml", true, "xl/charts/chart1.xml"},
        {"a\x82.xml", false, "a\xc3\xa9.xml"},                   // code page 437: e acute
        {"\x01\x7f\xff", false, std::string("\x01\x7f\xc2\xa0")},  // controls stay, 0xff is NBSP
        {"\x9e", false, "\xe2\x82\xa7"},                          // peseta sign
        {"a\xc3\xa9.xml", true, "a\xc3\xa9.xml"},
        {std::string("chart1.xml\0junk", 15), false, "chart1.xml"},
    };
    // The last raw name is built with an explicit length of 15, so the bytes after its zero reach
    // decode_entry_name, which keeps only what comes before the zero.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(decode_entry_name(c.raw, c.utf8_flag), c.want);
    }
    // With the UTF-8 flag set, malformed sequences throw ZipError instead of falling back to code
    // page 437.
    const char* not_utf8[] = {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\xe2\x82"};
    for (const char* raw : not_utf8) {
        SCOPED_TRACE(raw);
        EXPECT_THROW(decode_entry_name(raw, true), ZipError);
    }
}

TEST(ZipReaderOpen, FailuresThrow) {
    EXPECT_THROW(ZipReader("/nonexistent/book.xlsx"), ZipError);
    EXPECT_THROW(ZipReader(-1), ZipError);
}

namespace {

// A one-entry archive written by libzip itself, returned as its bytes.
std::string one_entry_zip(const std::string& dir, const std::string& name, const std::string& data) {
    std::string path = dir + "/one.zip";
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    EXPECT_NE(za, nullptr);
    // With freep 0, libzip neither copies nor frees the buffer and reads it at zip_close, so data
    // must stay alive until then.
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    EXPECT_GE(zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
    EXPECT_EQ(zip_close(za), 0);
    std::ifstream in(path, std::ios::binary);
    // Reads the finished archive back whole; the default-constructed iterator marks the end of the
    // stream.
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

void put_le32(std::string& bytes, size_t at, uint32_t v) {
    // Stores v little-endian, low byte first, in bytes[at] through bytes[at + 3].
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/ooxml-zip-XXXXXX";
        // mkdtemp fills in the XXXXXX in place and returns tmpl, which is copied into path before
        // tmpl leaves scope; the destructor removes the directory with everything written into it.
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

}  // namespace

TEST(ZipReaderRead, LimitHoldsEvenWhenTheStatedSizeLies) {
    TempDir dir;
    std::string blanks(1 << 20, ' ');
    std::string bytes = one_entry_zip(dir.path, "xl/charts/chart1.xml", blanks);
    std::string honest = dir.path + "/honest.zip";
    write_file(honest, bytes);
    {
        ZipReader zip(honest);
        EXPECT_EQ(zip.read("xl/charts/chart1.xml").size(), blanks.size());
        EXPECT_THROW(zip.read("xl/charts/chart1.xml", 1000), ZipError);  // refused by its size
        // A name with no entry throws as well.
        EXPECT_THROW(zip.read("xl/charts/chart2.xml"), ZipError);
    }
    // The inflated size in the local (offset 22) and central (offset 24) header says 10 bytes.
    size_t central = bytes.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    put_le32(bytes, 22, 10);
    put_le32(bytes, central + 24, 10);
    std::string lying = dir.path + "/lying.zip";
    write_file(lying, bytes);
    ZipReader zip(lying);
    try {
        // The headers now claim 10 bytes, under 4096, yet the read must still fail with a message
        // naming the 4096 limit, so the limit applies to the bytes actually inflated.
        zip.read("xl/charts/chart1.xml", 4096);
        ADD_FAILURE() << "read past the limit";
    } catch (const ZipError& e) {
        EXPECT_NE(std::string(e.what()).find("exceeds 4096"), std::string::npos) << e.what();
    }
}
