// Sheet edits spliced into a deflated part on the worker thread, and the raw-copy write of that part.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runner/workbook/sheet_editor.hpp"
#include "runner/workbook/package.hpp"
#include "runner/workbook/part_xml.hpp"
#include "runner/workbook/sheet_stream.hpp"

namespace fs = std::filesystem;
using namespace runner::workbook;

namespace {

const std::string SHEET = "xl/worksheets/sheet1.xml";
const std::string HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                         "<sheetData>";
const std::string TAIL = "</sheetData><extLst><ext uri=\"urn:x\"><![CDATA[<&P>]]>&amp;</ext></extLst></worksheet>";

std::string row(int r) {
    auto n = std::to_string(r);
    return "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c></row>";
}

std::string edited_row(int r) {
    auto n = std::to_string(r);
    return "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n + "\"><v>" +
           std::to_string(2 * r) + "</v></c></row>";
}

class SheetStream : public ::testing::Test {
protected:
    fs::path dir, book;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("sheet_stream_test_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        book = dir / "book.xlsx";
    }
    void TearDown() override { fs::remove_all(dir); }

    // A package of a stored part, the deflated sheet part and a deflated part after it.
    void write_book(const std::string& sheet) {
        int err = 0;
        zip_t* za = zip_open(book.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        ASSERT_NE(za, nullptr);
        const std::pair<std::string, zip_int32_t> parts[] = {
            {"[Content_Types].xml", ZIP_CM_STORE}, {SHEET, ZIP_CM_DEFLATE}, {"xl/styles.xml", ZIP_CM_DEFLATE}};
        for (const auto& [name, method] : parts) {
            const std::string& data = name == SHEET ? sheet : name;
            zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
            zip_int64_t i = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
            ASSERT_GE(i, 0);
            zip_set_file_compression(za, i, method, 6);
        }
        ASSERT_EQ(zip_close(za), 0);
    }

    // The same edit of sheet's rows first..last by splice and by the whole tree, each part from its
    // <worksheet on; formula_removed is the splice's answer. The splice must take the part.
    struct Both {
        std::string spliced, tree;
        bool formula_removed = false;
    };
    Both splice_and_tree(const std::string& sheet, std::int64_t first, std::int64_t last,
                         const std::function<void(SheetEditor&)>& edit) {
        write_book(sheet);
        auto streamed = [&] {
            Package pkg(book);
            return stream_edit_sheet(pkg, SHEET, first, last, edit);
        }();
        Both out;
        EXPECT_TRUE(streamed);
        if (!streamed) return out;
        out.formula_removed = streamed->formula_removed;
        rewrite_zip(book, {}, {}, ".tmpzip", {streamed->part});
        out.spliced = Package(book).read(SHEET);
        auto part = load_part(sheet, SHEET);
        SheetEditor ed(part->root());
        edit(ed);
        ed.finish();
        out.tree = save_part(*part);
        return out;
    }
    static std::string from_root(const std::string& part) { return part.substr(part.find("<worksheet")); }

    // Sets B<r> to 2r in every row first..last.
    std::optional<StreamedSheet> double_into_b(int first, int last) {
        Package pkg(book);
        return stream_edit_sheet(pkg, SHEET, first, last, [&](SheetEditor& ed) {
            for (int r = first; r <= last; ++r) ed.set("B", r, std::to_string(2 * r));
        });
    }
};

// The compressed bytes of an entry as they stand in the archive.
std::string raw_entry(const fs::path& p, const std::string& name, zip_uint16_t* method) {
    int err = 0;
    zip_t* za = zip_open(p.c_str(), ZIP_RDONLY, &err);
    if (!za) return "<no archive>";
    zip_stat_t st;
    zip_stat(za, name.c_str(), 0, &st);
    *method = st.comp_method;
    std::string out;
    if (zip_file_t* f = zip_fopen(za, name.c_str(), ZIP_FL_COMPRESSED)) {
        char buf[1 << 16];
        zip_int64_t n;
        while ((n = zip_fread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
        zip_fclose(f);
    }
    zip_discard(za);
    return out;
}

std::string file_contents(std::FILE* f) {
    std::string out;
    char buf[1 << 16];
    ssize_t n;
    for (off_t at = 0; (n = ::pread(::fileno(f), buf, sizeof buf, at)) > 0; at += n)
        out.append(buf, static_cast<std::size_t>(n));
    return out;
}

std::vector<std::string> names_in(const fs::path& p) {
    Package pkg(p);
    return pkg.names();
}

}  // namespace

TEST_F(SheetStream, SplicedPartIsWrittenAsItsCompressedBytesAndReadsBackWhole) {
    // Some MiB of rows, so that the deflater's worker gets many blocks, with long blank runs inside the
    // edited rows (moved to the spill file and copied back) and after them; row 37 is missing.
    const std::string blanks_in(3 << 20, ' '), blanks_after(1 << 20, '\n');
    std::string before, after;
    for (int r = 1; r <= 60000; ++r) {
        std::string gap = r == 35 ? blanks_in : r == 50000 ? blanks_after : "";
        if (r == 37) {
            after += "<row r=\"37\"><c r=\"B37\"><v>74</v></c></row>";
            continue;
        }
        before += row(r) + gap;
        after += (r >= 30 && r <= 40 ? edited_row(r) : row(r)) + gap;
    }
    before = HEAD + before + TAIL;
    after = HEAD + after + TAIL;
    write_book(before);

    auto streamed = double_into_b(30, 40);
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed->part.name, SHEET);
    EXPECT_EQ(streamed->part.size, after.size());
    EXPECT_EQ(streamed->part.crc, crc32(0, reinterpret_cast<const Bytef*>(after.data()), static_cast<uInt>(after.size())));
    EXPECT_FALSE(streamed->formula_removed);
    const std::string compressed = file_contents(streamed->part.data);
    EXPECT_EQ(compressed.size(), streamed->part.compressed_size);

    // The same part replaces the sheet and is appended under a new name.
    DeflatedPart appended = streamed->part;
    appended.name = "xl/worksheets/sheet2.xml";
    rewrite_zip(book, {}, {}, ".tmpzip", {streamed->part, appended});

    EXPECT_EQ(names_in(book), (std::vector<std::string>{"[Content_Types].xml", SHEET, "xl/styles.xml",
                                                        "xl/worksheets/sheet2.xml"}));
    for (const std::string& name : {SHEET, appended.name}) {
        SCOPED_TRACE(name);
        zip_uint16_t method = 0;
        EXPECT_EQ(raw_entry(book, name, &method), compressed);  // copied, never compressed again
        EXPECT_EQ(method, ZIP_CM_DEFLATE);
        Package pkg(book);
        EXPECT_EQ(pkg.read(name), after);  // read to its end: sizes and CRC-32 agree with the entry
    }
    Package pkg(book);
    EXPECT_EQ(pkg.read("xl/styles.xml"), "xl/styles.xml");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // no temporary file left
}

TEST_F(SheetStream, EditedRowsAtTheEdgesOfTheSheetData) {
    struct Case {
        const char* name;
        std::string rows, want;
        int first, last;
    } cases[] = {
        {"first rows", row(1) + row(2) + row(3), edited_row(1) + edited_row(2) + row(3), 1, 2},
        {"last rows", row(1) + row(2) + row(3), row(1) + edited_row(2) + edited_row(3), 2, 3},
        {"past the last row", row(1), row(1) + "<row r=\"4\"><c r=\"B4\"><v>8</v></c></row>", 4, 4},
        {"empty sheetData", "", "<row r=\"2\"><c r=\"B2\"><v>4</v></c></row>", 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_book(HEAD + c.rows + TAIL);
        auto streamed = double_into_b(c.first, c.last);
        ASSERT_TRUE(streamed);
        rewrite_zip(book, {}, {}, ".tmpzip", {streamed->part});
        EXPECT_EQ(Package(book).read(SHEET), HEAD + c.want + TAIL);
    }
}

TEST_F(SheetStream, UnsureLayoutsAreLeftToTheTreeAndEditErrorsWaitForTheWholePart) {
    struct Case {
        const char* name;
        std::string sheet;
    } unsure[] = {
        {"rows out of order", HEAD + row(3) + row(1) + TAIL},
        {"comment between rows", HEAD + row(1) + "<!-- x -->" + row(3) + TAIL},
        {"DOCTYPE", "<!DOCTYPE worksheet>" + HEAD.substr(HEAD.find("<worksheet")) + row(1) + TAIL},
        {"not well-formed after the rows", HEAD + row(1) + row(2) + "</sheetData><a></worksheet>"},
        // Readers show the cell at A1: the rows held for row 1 would miss it.
        {"cell whose r names another row, below the edited ones", HEAD + row(1) + row(2) +
                                                                     "<row r=\"3\"><c r=\"a1\"/></row>" + TAIL},
        {"cell whose r names another row, above them", HEAD + "<row r=\"1\"><c r=\"B02\"/></row>" + row(2) + TAIL},
    };
    for (const auto& c : unsure) {
        SCOPED_TRACE(c.name);
        write_book(c.sheet);
        EXPECT_FALSE(double_into_b(1, 2));
    }

    // On a sound part the edit's own error comes out once the whole part has been read.
    write_book(HEAD + row(1) + row(2) + TAIL);
    Package pkg(book);
    EXPECT_THROW(stream_edit_sheet(pkg, SHEET, 1, 1, [](SheetEditor&) { throw std::invalid_argument("Bad cell ref: x"); }),
                 std::invalid_argument);
}

TEST_F(SheetStream, FormulasReachingPastTheEditedRowsAreFoundWithoutHoldingThePart) {
    // An anchor in the edited rows whose next member lies some MiB below them, past a member of a group
    // anchored above them, with its f element across two read pieces of 256 KiB.
    const std::string tail = "</sheetData></worksheet>";
    std::string rows;
    for (int r = 1; r <= 60000; ++r) {
        auto n = std::to_string(r);
        std::string cells = "<c r=\"A" + n + "\"><v>" + n + "</v></c>";
        if (r == 5) cells += "<c r=\"C5\"><f t=\"shared\" ref=\"C5:C60000\" si=\"1\">A5+1</f></c>";
        if (r == 10) cells += "<c r=\"B10\"><f t=\"shared\" ref=\"B10:B50000\" si=\"0\">A10*2</f></c>";
        if (r == 11 || r == 40000) cells += "<c r=\"B" + n + "\"><f t=\"shared\" si=\"0\"/></c>";
        if (r == 39999) cells += "<c r=\"C39999\"><f t=\"shared\" si=\"1\"/></c>";
        if (r == 40000) {
            // Blanks between the rows put the f element 10 bytes before a boundary.
            std::size_t f_at = HEAD.size() + rows.size() + std::string("<row r=\"40000\">").size() + cells.find("<f");
            std::size_t boundary = (f_at / (1 << 18) + 2) * (1 << 18);
            rows += std::string(boundary - 10 - f_at, ' ');
        }
        rows += "<row r=\"" + n + "\">" + cells + "</row>";
    }
    const std::string sheet = HEAD + rows + tail;
    ASSERT_EQ(sheet.find("<f t=\"shared\" si=\"0\"/></c></row><row r=\"40001\"") % (1 << 18), (1u << 18) - 10);
    auto edit = [](SheetEditor& ed) {
        ed.set("B", 10, "1");
        ed.set("B", 11, "2");
    };
    auto [spliced, tree, formula_removed] = splice_and_tree(sheet, 10, 11, edit);
    EXPECT_TRUE(formula_removed);
    EXPECT_EQ(from_root(spliced), from_root(tree));
    EXPECT_NE(spliced.find("<c r=\"B40000\"><f t=\"shared\" si=\"0\" ref=\"B40000:B50000\">A40000*2</f></c>"),
              std::string::npos);
    EXPECT_NE(spliced.find("<c r=\"C39999\"><f t=\"shared\" si=\"1\"/></c>"), std::string::npos);

    // An array formula anchored some MiB above the edited row.
    std::string above;
    for (int r = 1; r <= 30000; ++r) above += r == 3 ? "<row r=\"3\"><c r=\"B3\"><f t=\"array\" ref=\"B3:B30000\">A3:A30000</f></c></row>" : row(r);
    write_book(HEAD + above + tail);
    Package pkg(book);
    try {
        stream_edit_sheet(pkg, SHEET, 30000, 30000, [](SheetEditor& e) { e.set("B", 30000, "1"); });
        ADD_FAILURE() << "an edit of part of an array went through";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Cannot change part of an array formula: B30000 lies in B3:B30000");
    }
}

TEST_F(SheetStream, FormulaLayoutsTheRowsBeforeOrAfterCannotSettleGoToTheTree) {
    const std::string tail = "</sheetData></worksheet>";
    struct Case {
        const char* name;
        std::string rows;
    } cases[] = {
        // Were the anchor overwritten, the member before it would become the anchor: it is already written.
        {"member before its anchor",
         "<row r=\"3\"><c r=\"B3\"><f t=\"shared\" si=\"0\"/></c></row>"
         "<row r=\"10\"><c r=\"B10\"><f t=\"shared\" ref=\"B3:B12\" si=\"0\">A10</f></c></row>"},
        {"array anchored below the edited rows of its range",
         row(10) + "<row r=\"12\"><c r=\"B12\"><f t=\"array\" ref=\"B10:B12\">A10:A12</f></c></row>"},
        // No producer puts a data table's f element below its first cell, but the tree reads it wherever it stands.
        {"data table anchored below the edited rows of its range",
         row(10) + "<row r=\"11\"><c r=\"B11\"><f t=\"dataTable\" ref=\"B10:B12\" dt2D=\"0\" dtr=\"0\" "
                   "r1=\"A1\"/><v>2</v></c></row>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_book(HEAD + c.rows + tail);
        Package pkg(book);
        EXPECT_FALSE(stream_edit_sheet(pkg, SHEET, 10, 10, [](SheetEditor& ed) { ed.set("B", 10, "1"); }));
    }
}

TEST_F(SheetStream, RowsAndCellsWithoutRAreNumberedAsInTheTree) {
    const std::string tail = "</sheetData></worksheet>";
    auto shared = [](const char* ref) { return std::string("<f t=\"shared\" ref=\"") + ref + "\" si=\"0\">A2*2</f>"; };
    const std::string member = "<f t=\"shared\" si=\"0\"/>";
    struct Case {
        const char* name;
        std::string rows;
        int first, last;
        std::vector<std::pair<int, const char*>> sets;  // (row, column) set to 1
    } cases[] = {
        {"unnumbered rows before and in the edited ones", "<row><c/></row><row><c/><c/></row><row><c/><c/></row>", 2, 3,
         {{2, "B"}, {3, "D"}}},
        {"numbered rows that jump, then unnumbered ones", "<row r=\"3\"><c/></row><row><c/><c r=\"C4\"/><c/></row><row/>", 4,
         4, {{4, "B"}, {4, "E"}}},
        // The anchor moves to the first member below that has a place: not to the one after an r that names
        // no column, but to the cell without r after a numbered one in an unnumbered row.
        {"anchor moved onto a cell without r below the edited rows",
         "<row><c/></row><row><c/><c>" + shared("B2:B9") + "</c></row><row><c/></row>"
         "<row><c r=\"junk\"/><c>" + member + "</c></row><row><c r=\"A5\"/><c>" + member + "</c><c>" + member + "</c></row>",
         2, 2, {{2, "B"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto edit = [&](SheetEditor& ed) {
            for (const auto& [r, col] : c.sets) ed.set(col, r, "1");
        };
        auto [spliced, tree, formula_removed] = splice_and_tree(HEAD + c.rows + tail, c.first, c.last, edit);
        EXPECT_EQ(from_root(spliced), from_root(tree));
        EXPECT_EQ(spliced.substr(0, HEAD.size()), HEAD);  // the rows before kept their bytes
    }
}

TEST_F(SheetStream, ReferencesHeldTwiceOrInLowerCaseAreSettledAsInTheTree) {
    // Readers show the last element of a reference, whatever case or leading zeros its r has; the edit
    // leaves that one alone, and the cell without r after the one removed keeps its place by its r.
    const std::string tail = "</sheetData></worksheet>";
    const std::string rows = "<row r=\"1\"><c r=\"A1\"/></row><row r=\"2\"><c r=\"a2\"><v>1</v></c><c><v>3</v></c>"
                             "<c r=\"A02\" s=\"1\"><f>1+1</f><v>2</v></c><c r=\"c2\"/></row>" + row(3);
    auto [spliced, tree, formula_removed] =
        splice_and_tree(HEAD + rows + tail, 2, 2, [](SheetEditor& ed) { ed.set("A", 2, "9"); ed.set("C", 2, "x"); });
    EXPECT_EQ(from_root(spliced), from_root(tree));
    EXPECT_EQ(spliced, HEAD + "<row r=\"1\"><c r=\"A1\"/></row><row r=\"2\"><c r=\"B2\"><v>3</v></c>"
                              "<c r=\"A02\" s=\"1\"><v>9</v></c><c r=\"c2\" t=\"inlineStr\"><is><t>x</t></is></c>"
                              "</row>" + row(3) + tail);
    EXPECT_TRUE(formula_removed);
}

TEST_F(SheetStream, DataTablesAreRefusedInPartOrReplacedWholeAsInTheTree) {
    // A one-variable table over B3:B5 and a two-variable one over D2:E3, each an f element on its first cell,
    // and one over G7:G9 whose f element stands on its second cell, as no producer writes it.
    const std::string tail = "</sheetData></worksheet>";
    const std::string rows =
        "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f>A1*10</f><v>10</v></c></row>"
        "<row r=\"2\"><c r=\"A2\"><v>2</v></c><c r=\"D2\"><f t=\"dataTable\" ref=\"D2:E3\" dt2D=\"1\" dtr=\"1\" "
        "r1=\"A1\" r2=\"A2\"/><v>2</v></c><c r=\"E2\"><v>4</v></c></row>"
        "<row r=\"3\"><c r=\"B3\"><f t=\"dataTable\" ref=\"B3:B5\" dt2D=\"0\" dtr=\"0\" r1=\"A1\"/><v>30</v></c>"
        "<c r=\"D3\"><v>3</v></c><c r=\"E3\"><v>6</v></c></row>"
        "<row r=\"4\"><c r=\"B4\"><v>40</v></c></row><row r=\"5\"><c r=\"B5\"><v>50</v></c></row>"
        "<row r=\"7\"><c r=\"G7\"><v>7</v></c></row><row r=\"8\"><c r=\"G8\"><f t=\"dataTable\" ref=\"G7:G9\" "
        "dt2D=\"0\" dtr=\"0\" r1=\"A1\"/><v>8</v></c></row><row r=\"9\"><c r=\"G9\"><v>9</v></c></row>";
    struct Case {
        const char* name;
        int first, last;
        std::vector<std::pair<int, const char*>> sets;  // (row, column) set to 1
        const char* error;                               // nullptr: both tables are left or replaced whole
    } cases[] = {
        {"a cell below the first", 4, 4, {{4, "B"}}, "Cannot change part of a data table: B4 lies in B3:B5"},
        {"the last rows", 4, 5, {{4, "B"}, {5, "B"}}, "Cannot change part of a data table: B4 lies in B3:B5"},
        {"the first cell", 3, 3, {{3, "B"}}, "Cannot change part of a data table: B3 lies in B3:B5"},
        {"a row of a two-variable table", 3, 3, {{3, "D"}, {3, "E"}},
         "Cannot change part of a data table: D3 lies in D2:E3"},
        {"one whole, the other in part", 2, 3, {{2, "D"}, {2, "E"}, {3, "D"}, {3, "E"}, {3, "B"}},
         "Cannot change part of a data table: B3 lies in B3:B5"},
        {"the whole one-variable table", 3, 5, {{3, "B"}, {4, "B"}, {5, "B"}}, nullptr},
        {"the whole two-variable table", 2, 3, {{2, "D"}, {2, "E"}, {3, "D"}, {3, "E"}}, nullptr},
        {"the cell holding a table's f, not its first", 8, 8, {{8, "G"}},
         "Cannot change part of a data table: G8 lies in G7:G9"},
        {"a cell after the one holding the f", 9, 9, {{9, "G"}}, "Cannot change part of a data table: G9 lies in G7:G9"},
        {"from the first cell to the one holding the f", 7, 8, {{7, "G"}, {8, "G"}},
         "Cannot change part of a data table: G7 lies in G7:G9"},
        {"the whole table whose f is not on its first cell", 7, 9, {{7, "G"}, {8, "G"}, {9, "G"}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto edit = [&](SheetEditor& ed) {
            for (const auto& [r, col] : c.sets) ed.set(col, r, "1");
        };
        if (!c.error) {
            auto [spliced, tree, formula_removed] = splice_and_tree(HEAD + rows + tail, c.first, c.last, edit);
            EXPECT_EQ(from_root(spliced), from_root(tree));
            EXPECT_TRUE(formula_removed);
            continue;
        }
        write_book(HEAD + rows + tail);
        auto message = [](const std::function<void()>& run) -> std::string {
            try {
                run();
            } catch (const std::invalid_argument& e) {
                return e.what();
            }
            return "no error";
        };
        EXPECT_EQ(message([&] {
                      Package pkg(book);
                      stream_edit_sheet(pkg, SHEET, c.first, c.last, edit);
                  }),
                  c.error);
        EXPECT_EQ(message([&] {
                      auto part = load_part(HEAD + rows + tail, SHEET);
                      SheetEditor ed(part->root());
                      edit(ed);
                      ed.finish();
                  }),
                  c.error);
    }
}

TEST_F(SheetStream, TheDimensionGrowsOverTheEditedCellsAsInTheTree) {
    const std::string tail = "</sheetData></worksheet>";
    auto head = [](const std::string& before_data) {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<worksheet xmlns=\"http://schemas.openxmlformats.org/"
               "spreadsheetml/2006/main\">" + before_data + "<sheetData>";
    };
    auto dimension = [](const char* ref) { return std::string("<dimension ref=\"") + ref + "\"/>"; };
    const std::string rows = edited_row(1) + edited_row(2) + edited_row(3);
    const std::string views = "<sheetViews><sheetView workbookViewId=\"0\"/></sheetViews>";
    struct Case {
        const char* name;
        std::string before_data;  // what stands between the root's start tag and sheetData
        std::vector<std::pair<int, const char*>> sets;  // (row, column) set to 1
        std::string want;  // before_data after the edit
    } cases[] = {
        {"a cell right of and below the range", dimension("A1:B3") + views, {{9, "E"}}, dimension("A1:E9") + views},
        {"a row below it", dimension("A1:B3"), {{5, "A"}, {5, "B"}}, dimension("A1:B5")},
        {"one cell grows into a range", dimension("A1"), {{2, "C"}}, dimension("A1:C2")},
        {"above and left of the range", dimension("C2:D3"), {{1, "A"}}, dimension("A1:D3")},
        {"inside the range", dimension("A1:E9"), {{2, "B"}, {9, "E"}}, dimension("A1:E9")},
        {"\"$\" signs", dimension("$A$1:$B$3"), {{9, "E"}}, dimension("A1:E9")},
        {"\"$\" signs, inside", dimension("$A$1:$B$3"), {{3, "B"}}, dimension("$A$1:$B$3")},
        {"lower case", dimension("a1:b3"), {{9, "E"}}, dimension("A1:E9")},
        {"lower case, inside", dimension("a1:b3"), {{2, "A"}}, dimension("a1:b3")},
        // What an unreadable range stood for is unknown: it is not replaced by the edited cells alone.
        {"garbage", dimension("x"), {{9, "E"}}, dimension("x")},
        {"a row with a leading zero", dimension("A1:B03"), {{9, "E"}}, dimension("A1:B03")},
        {"reversed", dimension("B3:A1"), {{9, "E"}}, dimension("B3:A1")},
        {"off the grid", dimension("A1:XFE3"), {{9, "E"}}, dimension("A1:XFE3")},
        {"no ref", "<dimension/>", {{9, "E"}}, "<dimension/>"},
        {"none", views, {{9, "E"}}, views},
        {"the first of two", dimension("A1:B3") + dimension("A1"), {{9, "E"}}, dimension("A1:E9") + dimension("A1")},
        {"other attributes keep their places", "<dimension a=\"1\" ref=\"A1\" b=\"2\"/>", {{2, "B"}},
         "<dimension a=\"1\" ref=\"A1:B2\" b=\"2\"/>"},
        {"an element of another namespace", "<dimension xmlns=\"urn:x\" ref=\"A1\"/>", {{9, "E"}},
         "<dimension xmlns=\"urn:x\" ref=\"A1\"/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int first = c.sets.front().first, last = c.sets.back().first;
        auto edit = [&](SheetEditor& ed) {
            for (const auto& [r, col] : c.sets) ed.set(col, r, "1");
        };
        const std::string sheet = head(c.before_data) + rows + tail;
        if (c.before_data.find("xmlns") != std::string::npos) {
            // A declaration on the element leaves the part to the tree.
            write_book(sheet);
            Package pkg(book);
            EXPECT_FALSE(stream_edit_sheet(pkg, SHEET, first, last, edit));
            auto part = load_part(sheet, SHEET);
            SheetEditor ed(part->root());
            edit(ed);
            ed.finish();
            EXPECT_EQ(from_root(save_part(*part)).substr(0, from_root(head(c.want)).size()), from_root(head(c.want)));
            continue;
        }
        auto [spliced, tree, formula_removed] = splice_and_tree(sheet, first, last, edit);
        EXPECT_EQ(from_root(spliced), from_root(tree));
        EXPECT_EQ(spliced.substr(0, head(c.want).size()), head(c.want));
    }
}

TEST_F(SheetStream, TheDimensionAfterTheSheetDataIsNotTheUsedRange) {
    // Readers that take the dimension stop looking at sheetData; neither edit grows one after it.
    const std::string sheet = HEAD + row(1) + "</sheetData><dimension ref=\"A1\"/></worksheet>";
    auto edit = [](SheetEditor& ed) { ed.set("E", 9, "1"); };
    auto [spliced, tree, formula_removed] = splice_and_tree(sheet, 9, 9, edit);
    EXPECT_EQ(from_root(spliced), from_root(tree));
    EXPECT_NE(spliced.find("</sheetData><dimension ref=\"A1\"/>"), std::string::npos);
}
