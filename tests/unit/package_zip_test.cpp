/*
 * Exercises the workbook package code against real ZIP archives built with libzip in a per-test
 * temporary directory. The fixture writes archives with fixed times, modes and compression. It
 * reads each entry's metadata and still-compressed bytes into Info records, so tests can compare
 * an archive before and after rewrite_zip. Other tests cover Package reads (missing parts, size
 * limits, cancellation) and how copy_over handles permission bits. Counting the directory's files
 * shows that no temporary file is left behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runner/workbook/child_process.hpp"
#include "runner/workbook/file_copy.hpp"
#include "runner/workbook/package.hpp"

namespace fs = std::filesystem;
using namespace runner::workbook;

namespace {

struct Entry {
    std::string name, data;
    zip_int32_t method;
    std::string comment;
};

// What must survive a rewrite of an unchanged entry, compressed bytes included.
struct Info {
    // raw is read with ZIP_FL_COMPRESSED, so equal raw bytes show that an entry was copied rather
    // than recompressed; the defaulted == compares every field.
    std::string name, raw;
    zip_uint16_t method;
    zip_uint32_t crc;
    time_t mtime;
    zip_uint32_t attributes;
    std::string comment;
    bool operator==(const Info&) const = default;
};

class ZipRewrite : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // Process id plus test name keeps concurrent runs and different tests apart; removing
        // first clears what an aborted run left.
        dir = fs::temp_directory_path() / ("package_zip_test_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // zip_source_buffer with freep 0 neither copies nor frees the bytes, and libzip reads sources
    // only at zip_close, so entries must outlive the close below.
    fs::path write(const std::string& name, const std::vector<Entry>& entries) {
        fs::path p = dir / name;
        int err = 0;
        zip_t* za = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        EXPECT_NE(za, nullptr);
        for (const auto& e : entries) {
            zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
            zip_int64_t i = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
            EXPECT_GE(i, 0);
            zip_set_file_compression(za, i, e.method, 9);
            // A fixed time of 1000000000 lets a test prove that a replaced entry got a newer one.
            zip_file_set_mtime(za, i, 1000000000, 0);
            // Unix mode 0100640 (a regular file, 0640) sits in the high 16 bits of the external
            // attributes, which Info compares.
            zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, 0100640u << 16);
            if (!e.comment.empty())
                zip_file_set_comment(za, i, e.comment.c_str(), static_cast<zip_uint16_t>(e.comment.size()), 0);
        }
        EXPECT_EQ(zip_close(za), 0);
        return p;
    }

    // Yields one Info per entry in archive order, or none when the file cannot be opened.
    static std::vector<Info> infos(const fs::path& p) {
        int err = 0;
        zip_t* za = zip_open(p.c_str(), ZIP_RDONLY, &err);
        std::vector<Info> out;
        if (!za) return out;
        for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
            zip_stat_t st;
            zip_stat_index(za, i, 0, &st);
            Info info{st.name, "", st.comp_method, st.crc, st.mtime, 0, ""};
            zip_uint8_t opsys;
            zip_file_get_external_attributes(za, i, 0, &opsys, &info.attributes);
            zip_uint32_t len = 0;
            const char* c = zip_file_get_comment(za, i, &len, 0);
            if (c) info.comment.assign(c, len);
            zip_file_t* f = zip_fopen_index(za, i, ZIP_FL_COMPRESSED);
            char buf[4096];
            zip_int64_t n;
            while ((n = zip_fread(f, buf, sizeof buf)) > 0) info.raw.append(buf, n);
            zip_fclose(f);
            out.push_back(info);
        }
        zip_discard(za);
        return out;
    }

    // Sorted, so a listing compares exactly; tests use it to show that no temporary file remains.
    static std::vector<std::string> files_in(const fs::path& d) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(d)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// 5000 repeated bytes deflate to far fewer, so stored and deflated raw bytes differ; the size also
// sets the read limits tested below.
const std::string big(5000, 'x');

}  // namespace

TEST_F(ZipRewrite, UnchangedEntriesKeepBytesAndInfoReplacedAndAppendedInOrder) {
    auto p = write("book.xlsx", {{"[Content_Types].xml", "types", ZIP_CM_STORE, ""},
                                 {"xl/workbook.xml", big, ZIP_CM_DEFLATE, "kept comment"},
                                 {"xl/calcChain.xml", "chain", ZIP_CM_DEFLATE, ""},
                                 {"xl/worksheets/sheet1.xml", "old", ZIP_CM_STORE, ""},
                                 {"docProps/app.xml", big + "y", ZIP_CM_STORE, ""}});
    ::chmod(p.c_str(), 0640);
    auto before = infos(p);
    // sheet1 is replaced in place, calcChain is both replaced and removed, and the new parts are
    // appended in the order given; removal wins over replacement.
    rewrite_zip(p, {{"new/first.xml", "n1"}, {"xl/worksheets/sheet1.xml", "new sheet"}, {"new/second.xml", "n2"},
                    {"xl/calcChain.xml", "never written"}},
                {"xl/calcChain.xml"});
    auto after = infos(p);
    std::vector<std::string> names;
    for (const auto& i : after) names.push_back(i.name);
    // calcChain (old index 2) is gone, so sheet1 moves from 3 to 2 and app.xml from 4 to 3, ahead
    // of the two new parts.
    EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "xl/workbook.xml", "xl/worksheets/sheet1.xml",
                                               "docProps/app.xml", "new/first.xml", "new/second.xml"}));
    EXPECT_EQ(after[0], before[0]);  // stored entry, raw
    EXPECT_EQ(after[1], before[1]);  // deflated entry with a comment
    EXPECT_EQ(after[3], before[4]);
    EXPECT_EQ(after[2].method, ZIP_CM_DEFLATE);  // a replaced part is deflated, with a fresh time
    EXPECT_GT(after[2].mtime, before[3].mtime);
    EXPECT_EQ(after[4].method, ZIP_CM_DEFLATE);

    Package pkg(p);
    EXPECT_EQ(pkg.read("xl/worksheets/sheet1.xml"), "new sheet");
    EXPECT_EQ(pkg.read("new/second.xml"), "n2");
    EXPECT_EQ(pkg.read("xl/workbook.xml"), big);
    EXPECT_FALSE(pkg.has("xl/calcChain.xml"));
    struct stat st;
    ::stat(p.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"book.xlsx"});
}

TEST_F(ZipRewrite, NeverTouchesAnExistingSiblingOfTheOldTemporaryNames) {
    auto p = write("book.xlsx", {{"a.xml", "a", ZIP_CM_DEFLATE, ""}});
    // These siblings are named like temporary files for book.xlsx; both rewrites must leave their
    // content untouched.
    for (const char* name : {"book.tmp.xlsx", "book.xlsx.tmpzip"}) std::ofstream(dir / name) << "unrelated";
    // The fourth argument ".tmp.xlsx" matches the tail of an existing sibling; the next call uses
    // the default.
    rewrite_zip(p, {{"a.xml", "b"}}, {}, ".tmp.xlsx");
    rewrite_zip(p, {{"a.xml", "c"}});
    EXPECT_EQ(Package(p).read("a.xml"), "c");
    for (const char* name : {"book.tmp.xlsx", "book.xlsx.tmpzip"}) {
        std::ifstream in(dir / name);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "unrelated") << name;
    }
    EXPECT_EQ(files_in(dir).size(), 3u);
}

TEST_F(ZipRewrite, BadArchivesFailAndLeaveTheFileAsItWas) {
    auto good = write("good.xlsx", {{"a.xml", big, ZIP_CM_DEFLATE, ""}});
    std::string bytes;
    {
        std::ifstream in(good, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Unreadable inputs: not a ZIP, a good archive missing its last 30 bytes (more than its
    // 22-byte end-of-central-directory record, as no archive comment is set), and an empty file.
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {{"garbage.xlsx", "not a zip at all"},
                 {"truncated.xlsx", bytes.substr(0, bytes.size() - 30)},
                 {"empty.xlsx", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path p = dir / c.name;
        std::ofstream(p, std::ios::binary) << c.content;
        EXPECT_THROW(Package{p}, std::runtime_error);
        // A failing rewrite must not replace the file, so its bytes still match what was written.
        EXPECT_THROW(rewrite_zip(p, {{"a.xml", "x"}}), std::runtime_error);
        std::ifstream in(p, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.content);
    }
    EXPECT_EQ(files_in(dir).size(), 4u);  // no temporary file left behind
}

TEST_F(ZipRewrite, ReadingAMissingEntryNamesIt) {
    auto p = write("book.xlsx", {{"a.xml", "first", ZIP_CM_DEFLATE, ""}});
    Package pkg(p);
    try {
        pkg.read("xl/workbook.xml");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("There is no item named 'xl/workbook.xml'")) << e.what();
    }
}

TEST_F(ZipRewrite, ReadRefusesAPartPastTheLimitAsItInflates) {
    auto p = write("book.xlsx", {{"deflated.xml", big, ZIP_CM_DEFLATE, ""}, {"stored.xml", big, ZIP_CM_STORE, ""}});
    // The second argument names the archive in refusal messages.
    Package pkg(p, "book shown");
    for (const char* name : {"deflated.xml", "stored.xml"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(pkg.read(name, big.size()), big);  // the limit itself is allowed
        try {
            // One byte under the content size is refused for the deflated and the stored part
            // alike, and the message gives the limit, 4999.
            pkg.read(name, big.size() - 1);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Refusing part " + std::string(name) + " of book shown: it inflates to more than 4999 bytes");
        }
    }
    // too_large only builds the exception; without a limit, it states the default, 256 << 20 =
    // 268435456 bytes.
    EXPECT_EQ(std::string(pkg.too_large("x.xml").what()),
              "Refusing part x.xml of book shown: it inflates to more than 256 MiB");
    EXPECT_EQ(max_part_size, 256u << 20);
}

TEST_F(ZipRewrite, ReadingStopsBetweenPiecesOnceTheRunnerIsEnding) {
    // A part of several pieces: the one in hand is handed over, then the read stops.
    std::string big(1 << 20, 'x');
    fs::path p = write("book.xlsx", {{"big.xml", big, ZIP_CM_DEFLATE, ""}});
    Package pkg(p);
    bool ending = false;
    set_cancellation({-1, {}, [&] { return ending; }});
    std::size_t pieces = 0;
    // The comma expression returns true, so the callback asks to go on. The stop comes from the
    // flag, which is checked between pieces, and that leaves pieces at 1.
    EXPECT_THROW(pkg.stream("big.xml", [&](const char*, std::size_t) { return ++pieces, ending = true; }), cancelled);
    EXPECT_EQ(pieces, 1u);
    EXPECT_THROW(pkg.read("big.xml"), cancelled);
    ending = false;
    // Clearing the flag lets the same Package read the whole part again after a cancelled read.
    EXPECT_EQ(pkg.read("big.xml"), big);
    set_cancellation({});
    stop_if_ending();  // without a cancellation set, nothing is ever ending
}

TEST_F(ZipRewrite, CopyOverKeepsTheTargetsPermissionBits) {
    fs::path from = dir / "from.xlsx", to = dir / "to.xlsx", fresh = dir / "fresh.xlsx";
    std::ofstream(from) << "new";
    std::ofstream(to) << "old";
    ::chmod(from.c_str(), 0644);
    ::chmod(to.c_str(), 0600);
    // to exists with 0600 and keeps it; fresh does not exist and gets the source's 0644.
    copy_over(from, to);
    copy_over(from, fresh);
    struct stat st;
    ::stat(to.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ::stat(fresh.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    std::ifstream in(to);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
    EXPECT_EQ(files_in(dir).size(), 3u);
}
