/*
 * Tests convert_workbook_to_pdf against a small shell script that reads the output directory and
 * input from its 8th and 9th arguments and acts according to FAKE_OFFICE_MODE. The fixture writes
 * that script under its own base directory and points TMPDIR at a second private directory. Each
 * test can then check that a conversion, whether it succeeds or fails, leaves nothing behind in
 * TMPDIR. TearDown restores or unsets TMPDIR and clears the mode so the next test starts clean.
 * The cases are: success with the PDF moved to the requested path, failures that keep an existing
 * output, and a missing input refused up front.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "runner/workbook/errors.hpp"
#include "runner/workbook/pdf_export.hpp"
#include "runner/workbook/temp_files.hpp"

namespace fs = std::filesystem;
using namespace runner::workbook;

namespace {

// Parent directories are created first so tests can name nested paths that do not exist yet. The
// stream is a temporary, so it is flushed and closed by the end of the statement.
void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A stand-in for soffice that takes the runner's convert command line: the output directory is its 8th
// argument, the input its 9th. MODE picks what it does.
const char* fake_office =
    "#!/bin/sh\n"
    "out=\"$8\"; in=\"$9\"; name=$(basename \"$in\"); stem=${name%.*}\n"
    "case \"$FAKE_OFFICE_MODE\" in\n"
    "  ok) printf 'PDF of %s' \"$name\" > \"$out/$stem.pdf\"; echo converted ;;\n"
    "  fail) echo 'Error: source file could not be loaded' >&2; exit 1 ;;\n"
    "  none) echo 'convert done'; echo 'warn' >&2 ;;\n"
    "esac\n";

// A private temporary directory for the conversions, and the fake office in a folder of its own.
class ConvertPdf : public ::testing::Test {
protected:
    // TMPDIR is saved before it is overwritten so that TearDown can put back the caller's value,
    // or remove it if there was none.
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        old_tmpdir_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("TMPDIR", temp_.path().c_str(), 1);
        soffice_ = (base_.path() / "office" / "soffice").string();
        write_file(soffice_, fake_office);
        // Without the execute bits the runner could not start the script at all.
        fs::permissions(soffice_, fs::perms(0755));
    }
    // Clearing the mode keeps one test's script behaviour from reaching the next test.
    void TearDown() override {
        ::unsetenv("FAKE_OFFICE_MODE");
        if (old_tmpdir_) ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }
    // An empty temp_ after a call shows the conversion's scratch directory was removed.
    bool temp_is_empty() const { return fs::is_empty(temp_.path()); }

    // base_ holds the inputs, outputs and script; temp_ is used only as TMPDIR. Both are removed
    // with the fixture.
    TempDir base_{"pdf_export_test_"}, temp_{"pdf_export_test_tmp_"};
    std::string soffice_;
    std::optional<std::string> old_tmpdir_;
};

}  // namespace

// The script strips only the last extension (${name%.*}), so it writes book.v1.pdf. The function
// must move that file to out.pdf and create new/deeper on the way.
TEST_F(ConvertPdf, PlacesThePdfNamedAfterTheInputsStemInNewDirectories) {
    ::setenv("FAKE_OFFICE_MODE", "ok", 1);
    fs::path input = base_.path() / "in" / "book.v1.xlsx";
    write_file(input, "xlsx");
    fs::path out = base_.path() / "new" / "deeper" / "out.pdf";
    // The return value is the output path exactly as it was passed in.
    EXPECT_EQ(convert_workbook_to_pdf(soffice_, input.string(), out.string()), out.string());
    EXPECT_EQ(read_file(out), "PDF of book.v1.xlsx");
    EXPECT_TRUE(temp_is_empty());
}

// In "fail" the script exits 1, and the error is its stderr as written. In "none" it exits 0 but
// writes no PDF, and the error gives the expected path followed by both streams.
TEST_F(ConvertPdf, FailuresLeaveTheOutputAsItWas) {
    fs::path input = base_.path() / "book.xlsx";
    write_file(input, "xlsx");
    fs::path out = base_.path() / "out.pdf";
    write_file(out, "old");
    struct Case {
        const char* mode;
        std::string message;
    } cases[] = {
        {"fail", "Error: source file could not be loaded\n"},
        {"none", "PDF not found: <dir>/book.pdf\nstdout:\nconvert done\n\nstderr:\nwarn\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ::setenv("FAKE_OFFICE_MODE", c.mode, 1);
        try {
            convert_workbook_to_pdf(soffice_, input.string(), out.string());
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            std::string got = e.what();
            // The conversion directory's name is drawn at random: only its place is checked.
            auto dir = got.find(temp_.path().string() + "/vexa_pdf_");
            // A message holding "<TMPDIR>/vexa_pdf_XXXX/book.pdf" becomes "<dir>/book.pdf". The
            // span replaced runs from the directory's start up to "/book.pdf".
            if (dir != std::string::npos) got.replace(dir, got.find("/book.pdf") - dir, "<dir>");
            EXPECT_EQ(got, c.message);
        }
        // The old output must survive each failure untouched.
        EXPECT_EQ(read_file(out), "old");
        EXPECT_TRUE(temp_is_empty());
    }
}

// The parent "sub" must not exist afterwards, which shows the input check runs before any output
// directory is made.
TEST_F(ConvertPdf, MissingInputIsRefusedBeforeTheOfficeRuns) {
    ::setenv("FAKE_OFFICE_MODE", "ok", 1);
    fs::path input = base_.path() / "missing.xlsx";
    fs::path out = base_.path() / "sub" / "out.pdf";
    try {
        convert_workbook_to_pdf(soffice_, input.string(), out.string());
        ADD_FAILURE() << "no error";
    } catch (const missing_file& e) {
        EXPECT_EQ(std::string(e.what()), "Input file not found: " + input.string());
    }
    EXPECT_FALSE(fs::exists(out.parent_path()));
}
