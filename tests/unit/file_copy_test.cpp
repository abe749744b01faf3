// Whole-file copies and placements: links at the target, failures that leave nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "runner/workbook/errors.hpp"
#include "runner/workbook/file_copy.hpp"

namespace fs = std::filesystem;
using namespace runner::workbook;

namespace {

// Gives each test a private directory named from the process id and the test name. names() then
// sees only that test's files.
class FileCopy : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("file_copy_test_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears leftovers from an earlier run with the same name before the test starts.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path file(const std::string& name, const std::string& text) {
        std::ofstream(dir / name) << text;
        return dir / name;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Lists only the direct entries of the directory. The tests compare it against an exact set to
    // prove that no stray or temporary file remains.
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
        return out;
    }
};

// Placing onto a symlink replaces the link itself, so the file it pointed to keeps its text, and a
// dangling link is replaced the same way. The final set has neither new.pdf nor new2.pdf, so a
// successful place_file leaves no file at its source path.
TEST_F(FileCopy, PlaceFileReplacesALinkAndLeavesItsTarget) {
    auto from = file("new.pdf", "new");
    auto victim = file("victim.pdf", "victim");
    fs::create_symlink(victim, dir / "out.pdf");
    fs::create_symlink(dir / "gone.pdf", dir / "dangling.pdf");
    place_file(from, dir / "out.pdf");
    place_file(file("new2.pdf", "new2"), dir / "dangling.pdf");
    EXPECT_FALSE(fs::is_symlink(dir / "out.pdf"));
    EXPECT_EQ(read(dir / "out.pdf"), "new");
    EXPECT_EQ(read(victim), "victim");
    EXPECT_EQ(read(dir / "dangling.pdf"), "new2");
    EXPECT_EQ(names(), (std::set<std::string>{"dangling.pdf", "out.pdf", "victim.pdf"}));
}

// On each failure the os_error carries the errno and the path at fault. For a missing directory
// that path is the directory, not the target. The source file stays and no partial output is left.
TEST_F(FileCopy, FailuresNameTheFileAndLeaveNothingBehind) {
    auto from = file("new.pdf", "new");
    fs::create_directory(dir / "taken");
    struct Case {
        const char* name;
        fs::path from, to;
        int err;
        std::string file;
    } cases[] = {
        {"target is a directory", from, dir / "taken", EISDIR, (dir / "taken").string()},
        {"directory missing", from, dir / "none" / "out.pdf", ENOENT, (dir / "none").string()},
        {"source missing", dir / "nothing.pdf", dir / "out.pdf", ENOENT, (dir / "nothing.pdf").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            place_file(c.from, c.to);
            ADD_FAILURE() << "no error";
        } catch (const os_error& e) {
            EXPECT_EQ(e.code().value(), c.err);
            EXPECT_EQ(e.filename, c.file);
        }
        EXPECT_EQ(names(), (std::set<std::string>{"new.pdf", "taken"}));
    }
}

// The source is read-only (0444) but the copy must come out 0644, writable by its owner. Copying
// onto a symlink must throw and leave the link's target untouched.
TEST_F(FileCopy, PrivateCopyIsOwnerWritableAndDoesNotFollowALink) {
    auto from = file("in.xlsx", "data");
    ::chmod(from.c_str(), 0444);
    copy_private(from, dir / "copy.xlsx");
    struct stat st;
    ::stat((dir / "copy.xlsx").c_str(), &st);
    // Masks st_mode to the permission, setuid, setgid and sticky bits, dropping the file-type
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(read(dir / "copy.xlsx"), "data");
    auto victim = file("victim", "victim");
    fs::create_symlink(victim, dir / "link.xlsx");
    EXPECT_THROW(copy_private(from, dir / "link.xlsx"), os_error);
    EXPECT_EQ(read(victim), "victim");
}

}  // namespace
