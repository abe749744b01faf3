// Fresh results spliced into a worksheet part's own bytes, and the layouts left to the tree path.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "runner/workbook/package.hpp"
#include "runner/workbook/part_xml.hpp"
#include "runner/workbook/result_patch.hpp"

namespace fs = std::filesystem;
using namespace runner::workbook;

namespace {

// Both parts live in one package, so the same Package serves as the source of the sheet and of the
// recalculated results.
const std::string SHEET = "xl/worksheets/sheet1.xml";
const std::string CALC = "recalculated/sheet1.xml";
const std::string MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Wraps the cells in row 1 of a minimal worksheet in the main namespace, with no XML declaration.
std::string calc_sheet(const std::string& cells) {
    return "<worksheet xmlns=\"" + MAIN + "\"><sheetData><row r=\"1\">" + cells + "</row></sheetData></worksheet>";
}

// Replaces the one occurrence of from in s.
void replace_once(std::string& s, const std::string& from, const std::string& to) {
    auto at = s.find(from);
    // Requiring exactly one match stops an edit to "want" from landing in the wrong place or
    // nowhere. A failed ASSERT returns from the helper and leaves s unchanged.
    ASSERT_NE(at, std::string::npos) << from;
    ASSERT_EQ(s.find(from, at + 1), std::string::npos) << from;
    s.replace(at, from.size(), to);
}

// Reads compressed_size bytes from offset 0 with pread, which leaves the FILE's position alone,
// then inflates them in 64 KiB pieces. The result must end at Z_STREAM_END, meaning the whole
// stream was decoded.
std::string inflate_raw(std::FILE* f, std::uint64_t compressed_size) {
    std::string in(compressed_size, '\0');
    EXPECT_EQ(::pread(::fileno(f), in.data(), in.size(), 0), static_cast<ssize_t>(in.size()));
    z_stream zs{};
    // Negative window bits select raw deflate with no zlib header, as stored in a zip entry.
    inflateInit2(&zs, -15);
    zs.next_in = reinterpret_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    std::string out;
    char buf[1 << 16];
    int rc;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&zs);
    EXPECT_EQ(rc, Z_STREAM_END);
    return out;
}

// r -> (t, text of the first v) of every formula cell, as the tree reads them.
std::map<std::string, std::pair<std::string, std::string>> formula_cells(const std::string& xml) {
    std::map<std::string, std::pair<std::string, std::string>> out;
    auto part = load_part(xml, SHEET);
    for (auto row : child_in(part->root(), ns_main, "sheetData").children())
        for (auto c : row.children()) {
            // Only c elements of the main namespace that have an f child count. Value cells and
            // cells of other namespaces are skipped.
            if (!is_element(c, ns_main, "c") || !child_in(c, ns_main, "f")) continue;
            auto v = child_in(c, ns_main, "v");
            // "<no v>" keeps a cell without v distinct from one whose v is empty.
            out[c.attribute("r").value()] = {c.attribute("t").value(), v ? text_of(v) : "<no v>"};
        }
    return out;
}

// Each test gets its own directory named after the process id and the test. It is emptied before
// the test and removed after, so leftovers and parallel runs do not collide.
class ResultSplice : public ::testing::Test {
protected:
    fs::path dir, book;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("result_splice_test_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        book = dir / "book.xlsx";
    }
    void TearDown() override { fs::remove_all(dir); }

    // The book with the sheet and, beside it, the recalculated part (stored as it stands when asked).
    void write_book(const std::string& sheet, const std::string& recalculated = {}, bool store = false) {
        int err = 0;
        // ZIP_TRUNCATE makes each call replace the whole book, which lets one test write several
        // books in turn.
        zip_t* za = zip_open(book.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        ASSERT_NE(za, nullptr);
        // Pointers are paired so the recalculated entry can be found by address. libzip reads the
        // buffers only at zip_close and does not own them, so sheet and recalculated must outlive
        // that call, which they do as parameters.
        for (const auto& [name, bytes] : {std::pair{&SHEET, &sheet}, std::pair{&CALC, &recalculated}}) {
            zip_source_t* src = zip_source_buffer(za, bytes->data(), bytes->size(), 0);
            zip_int64_t at = zip_file_add(za, name->c_str(), src, ZIP_FL_ENC_UTF_8);
            ASSERT_GE(at, 0);
            if (name == &CALC) {
                // Only the recalculated entry gets an explicit method: stored as-is when asked,
                // otherwise deflated at level 1. A stored entry lets a test edit its bytes in
                // place.
                ASSERT_EQ(zip_set_file_compression(za, at, store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, store ? 0 : 1), 0);
            }
        }
        ASSERT_EQ(zip_close(za), 0);
    }

    // The spliced part's bytes; "<unchanged>" when the splice changed nothing, "<tree>" when it left the
    // part to the tree path.
    std::string splice(const std::string& sheet, const std::string& recalculated) {
        write_book(sheet, recalculated);
        return splice_book();
    }

    // The same for the book as it stands, with the recalculated part taken from calc_part.
    std::string splice_book(const std::string& calc_part = CALC) {
        Package pkg(book);
        // A sheet the scan cannot handle counts as handed to the tree path, the same as a splice
        // that declines.
        auto refs = scan_formula_refs(pkg, SHEET);
        if (!refs) return "<tree>";
        auto got = splice_sheet_results(pkg, SHEET, *refs, pkg, calc_part);
        // spliced with no part means the splice ran and found nothing to change.
        if (!got.spliced) return "<tree>";
        if (!got.part) return "<unchanged>";
        // The new entry's recorded size and CRC-32 must match its inflated bytes, so the written
        // entry stays consistent.
        std::string out = inflate_raw(got.part->part.data, got.part->part.compressed_size);
        EXPECT_EQ(got.part->part.size, out.size());
        EXPECT_EQ(got.part->part.crc, crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size())));
        return out;
    }
};

}  // namespace

TEST_F(ResultSplice, OnlyTheResultsOfFormulaCellsChange) {
    // A declaration in single quotes, CR LF, a comment and an instruction, odd blanks and quotes in tags,
    // a second prefix for the main namespace and a cell-like element of another namespace.
    const std::string ours =
        "<?xml version='1.0' encoding='UTF-8' standalone=\"yes\"?>\r\n<!-- by hand -->\r\n"
        "<worksheet xmlns=\"" + MAIN + "\" xmlns:x=\"" + MAIN + "\"><sheetData>\r\n <row r=\"1\" spans=\"1:11\">"
        "<c r=\"A1\"  s='3'><v>2</v></c>"
        "<c r=\"B1\" t = 'str' ><f>A1&amp;\"x\"</f><v>stale</v></c>"
        "<c r=\"C1\" t=\"str\" s=\"1\"><f>A1*3</f><v>9</v></c>"
        "<c r=\"D1\"><f>A1&gt;1</f><v>0</v></c>"
        "<c r=\"E1\"><f>1/0</f><extLst/></c>"
        "<c r=\"F1\" t=\"e\"><f>X()</f><v>#NAME?</v></c>"
        "<c r=\"G1\"><f t=\"shared\" si=\"0\"/><v/></c>"
        "<c r=\"H1\" t=\"b\"><f>TRUE()</f><v>1</v></c>"
        "<x:c r=\"I1\"><x:f>1+1</x:f></x:c>"
        "<c r=\"J1\"><f>1</f><v>1<!--c-->2</v></c>"
        "<c r=\"K1\" t='e'><f>A1</f><v>#N/A</v></c>"
        "</row>\r\n<?pi here?>\r\n</sheetData><extLst><ext uri=\"urn:x\" xmlns:o=\"urn:o\"><o:c r=\"A1\">"
        "<![CDATA[<&>]]></o:c></ext></extLst></worksheet>\r\n";
    const std::string theirs = calc_sheet(
        "<c r=\"A1\" t=\"n\"><v>5</v></c><c r=\"B1\" t=\"str\"><v>2x</v></c><c r=\"C1\"><v>6</v></c>"
        "<c r=\"D1\" t=\"b\"><v>1</v></c><c r=\"E1\" t=\"e\"><v>#DIV/0!</v></c><c r=\"F1\"><v></v></c>"
        "<c r=\"G1\"><v>7</v></c><c r=\"H1\" t=\"b\"><v>1</v></c><c r=\"I1\" t=\"str\"><v>a&lt;&amp;&#13;\"b</v></c>"
        "<c r=\"J1\"><v>12</v></c><c r=\"K1\" t=\"n\"><v>2</v></c>");
    // "want" is ours with exactly the edits below, so every other byte must survive: the
    // declaration, CR LF, comments, the instruction and the foreign o:c. A1 keeps 2 because it has
    // no formula. H1 and J1 already match theirs; the comment inside J1's v still reads as 12. C1
    // loses t because theirs has none. E1 gains a v right after its f.
    std::string want = ours;
    replace_once(want, "<v>stale</v>", "<v>2x</v>");
    replace_once(want, "<c r=\"C1\" t=\"str\" s=\"1\"><f>A1*3</f><v>9</v>", "<c r=\"C1\" s=\"1\"><f>A1*3</f><v>6</v>");
    replace_once(want, "<c r=\"D1\"><f>A1&gt;1</f><v>0</v>", "<c r=\"D1\" t=\"b\"><f>A1&gt;1</f><v>1</v>");
    replace_once(want, "<c r=\"E1\"><f>1/0</f>", "<c r=\"E1\" t=\"e\"><f>1/0</f><v>#DIV/0!</v>");
    replace_once(want, "<f>X()</f><v>#NAME?</v>", "<f>X()</f>");
    replace_once(want, "si=\"0\"/><v/>", "si=\"0\"/><v>7</v>");
    // A prefixed cell gets its new v under the same prefix. The escaped text is copied as theirs
    // wrote it.
    replace_once(want, "<x:c r=\"I1\"><x:f>1+1</x:f>", "<x:c r=\"I1\" t=\"str\"><x:f>1+1</x:f><x:v>a&lt;&amp;&#13;\"b</x:v>");
    // The attribute's single quotes are kept while its value changes.
    replace_once(want, "t='e'><f>A1</f><v>#N/A</v>", "t='n'><f>A1</f><v>2</v>");
    const std::string got = splice(ours, theirs);
    EXPECT_EQ(got, want);

    // The tree path makes the same changes (in its own bytes).
    auto tree = patch_sheet_results(ours, theirs, SHEET);
    ASSERT_TRUE(tree);
    EXPECT_EQ(formula_cells(got), formula_cells(*tree));
}

// Row 2 goes from 0 to 2. Row 3 keeps 3 but gains t="n" from theirs, so a type change alone also
// counts as fresh.
TEST_F(ResultSplice, CellsAcrossThePiecesOfALargePart) {
    // Enough rows that cells straddle the pieces the part is inflated in; every other result is stale.
    std::string ours = "<worksheet xmlns=\"" + MAIN + "\"><sheetData>", theirs = ours, want = ours;
    for (int r = 1; r <= 60000; ++r) {
        auto n = std::to_string(r), row = "<row r=\"" + n + "\">";
        auto cell = [&](const std::string& attrs, const std::string& v) {
            return "<c r=\"A" + n + "\"" + attrs + "><f>B" + n + "</f><v>" + v + "</v></c>";
        };
        ours += row + cell("", r % 2 ? n : "0") + "</row>";
        theirs += row + cell(r % 3 ? "" : " t=\"n\"", n) + "</row>";
        want += row + cell(r % 3 ? "" : " t=\"n\"", n) + "</row>";
    }
    const std::string tail = "</sheetData></worksheet>";
    const std::string got = splice(ours + tail, theirs + tail);
    // The byte offset of the first difference is printed so a failure can be located in the 60000
    // rows.
    EXPECT_TRUE(got == want + tail) << "first difference at byte "
                                    << std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
}

// The first case matches A1 exactly, and B1's 4 is ignored because B1 has no formula. The second
// case names only Z9, which ours lacks. Both count as spliced with no change.
TEST_F(ResultSplice, NothingFreshLeavesThePartAlone) {
    const std::string ours = calc_sheet("<c r=\"A1\" t=\"b\"><f>TRUE()</f><v>1</v></c><c r=\"B1\"><v>3</v></c>");
    EXPECT_EQ(splice(ours, calc_sheet("<c r=\"A1\" t=\"b\"><v>1</v></c><c r=\"B1\"><v>4</v></c>")), "<unchanged>");
    EXPECT_EQ(splice(ours, calc_sheet("<c r=\"Z9\"><v>1</v></c>")), "<unchanged>");
}

// Ours row 1 gives A1 and B1, so B1 takes 2. An empty r on row 2's cell counts as absent, so it is
// A2 and takes 3. Row "x" leaves its cell and the next row's unknown, so both keep 5 even though
// theirs has A3 and A4. In row 5, "junk" hides the position of the cell after it, but the explicit
// C5 restores counting, so the next unnamed cell is D5 and takes 50.
TEST_F(ResultSplice, CellsWithoutRTakeTheirPlacesOnBothPaths) {
    // Rows and cells without r on both sides, numbered as readers number them; a row whose r is not digits and
    // a cell whose r names no column leave the places after them unknown, and those cells unpatched.
    auto part = [&](const std::string& rows) {
        return "<worksheet xmlns=\"" + MAIN + "\"><sheetData>" + rows + "</sheetData></worksheet>";
    };
    const std::string ours = part(
        "<row><c><v>1</v></c><c><f>A1*2</f><v>9</v></c></row>"
        "<row><c r=\"\"><f>A1*3</f></c></row>"
        "<row r=\"x\"><c><f>1</f><v>5</v></c></row><row><c><f>2</f><v>5</v></c></row>"
        "<row r=\"5\"><c r=\"junk\"/><c><f>3</f><v>5</v></c><c r=\"C5\"><f>4</f><v>5</v></c><c><f>5</f><v>5</v></c></row>");
    const std::string theirs = part(
        "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f>A1*2</f><v>2</v></c></row>"
        "<row><c><f>A1*3</f><v>3</v></c></row>"
        "<row r=\"3\"><c r=\"A3\"><v>1</v></c></row><row><c><v>2</v></c></row>"
        "<row r=\"5\"><c r=\"B5\"><v>30</v></c><c r=\"C5\"><v>4</v></c><c><v>50</v></c></row>");
    std::string want = ours;
    replace_once(want, "<f>A1*2</f><v>9</v>", "<f>A1*2</f><v>2</v>");
    replace_once(want, "<f>A1*3</f>", "<f>A1*3</f><v>3</v>");
    replace_once(want, "<f>4</f><v>5</v>", "<f>4</f><v>4</v>");
    replace_once(want, "<f>5</f><v>5</v>", "<f>5</f><v>50</v>");
    EXPECT_EQ(splice(ours, theirs), want);
    auto tree = patch_sheet_results(ours, theirs, SHEET);
    ASSERT_TRUE(tree.has_value());
    // Apart from the declaration it prepends, the tree path gives the same bytes for this layout.
    EXPECT_EQ(*tree, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + want);
}

// Each layout must end up on the tree path: the scan refuses or the splice reports not spliced.
TEST_F(ResultSplice, LayoutsItCannotBeSureOfGoToTheTree) {
    const std::string cell = "<c r=\"A1\"><f>1</f><v>0</v></c>", theirs = calc_sheet("<c r=\"A1\"><v>1</v></c>");
    struct Case {
        const char* name;
        std::string ours, theirs;
    } cases[] = {
        {"a DOCTYPE", "<!DOCTYPE worksheet>" + calc_sheet(cell), theirs},
        {"another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + calc_sheet(cell), theirs},
        {"UTF-16", std::string("<\0w\0", 4), theirs},
        {"not well-formed", calc_sheet(cell).substr(10), theirs},
        {"an unbound prefix", calc_sheet("<y:c r=\"A1\"><f>1</f></y:c>" + cell), theirs},
        {"a cell inside a cell", calc_sheet("<c r=\"A2\"><f>1</f>" + cell + "</c>"), theirs},
        {"a recalculated part that is not well-formed", calc_sheet(cell), theirs.substr(5)},
        {"a recalculated part with a DOCTYPE", calc_sheet(cell), "<!DOCTYPE worksheet>" + theirs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(splice(c.ours, c.theirs), "<tree>");
    }
}

// fresh reaches at least 1 MiB of "&amp;" references and two-byte é characters, so piece
// boundaries fall inside both. Row 1500 carries it; every other row gets its number followed by é.
TEST_F(ResultSplice, ARecalculatedResultLongerThanTheInflatePieces) {
    // A text result spanning several of the pieces the recalculated part is inflated in, references and
    // characters split where the pieces meet.
    std::string fresh;
    for (int i = 0; fresh.size() < (1u << 20); ++i) fresh += "a&amp;\xc3\xa9" + std::to_string(i) + " ";
    std::string cells, want_cells, calc_cells;
    for (int r = 1; r <= 3000; ++r) {
        auto n = std::to_string(r);
        cells += "<c r=\"A" + n + "\" t=\"str\"><f>B" + n + "</f><v>old</v></c>";
        want_cells += "<c r=\"A" + n + "\" t=\"str\"><f>B" + n + "</f><v>" + (r == 1500 ? fresh : n + "\xc3\xa9") + "</v></c>";
        calc_cells += "<c r=\"A" + n + "\" t=\"str\"><v>" + (r == 1500 ? fresh : n + "\xc3\xa9") + "</v></c>";
    }
    const std::string got = splice(calc_sheet(cells), calc_sheet(calc_cells));
    EXPECT_TRUE(got == calc_sheet(want_cells)) << got.size();
}

TEST_F(ResultSplice, ARecalculatedPartTheStreamCannotReadWholeGoesToTheTree) {
    const std::string ours = calc_sheet("<c r=\"A1\"><f>1</f><v>0</v></c>");
    const std::string theirs = calc_sheet("<c r=\"A1\"><v>1</v></c>");
    {
        SCOPED_TRACE("a missing part");
        write_book(ours, theirs);
        // A recalculated part name that is not in the package also falls back to the tree path.
        EXPECT_EQ(splice_book("xl/worksheets/sheet9.xml"), "<tree>");
    }
    {
        // Well-formed to its end, so only the checksum read last tells.
        SCOPED_TRACE("a checksum error");
        // A stored entry holds "<v>1</v>" literally. Changing it to 7 keeps the length and the XML
        // valid, so only the CRC-32 no longer matches. The sheet holds "<v>0</v>", so the match is
        // unique.
        write_book(ours, theirs, true);
        std::string bytes;
        {
            std::FILE* f = std::fopen(book.c_str(), "rb");
            ASSERT_NE(f, nullptr);
            char buf[4096];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
            std::fclose(f);
        }
        replace_once(bytes, "<v>1</v>", "<v>7</v>");
        std::FILE* f = std::fopen(book.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        EXPECT_EQ(splice_book(), "<tree>");
        // The tree path reads it whole and raises the reader's error.
        try {
            // Reading the part whole checks the CRC and throws.
            Package(book).read(CALC);
            ADD_FAILURE() << "read whole without an error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot read " + CALC + ": CRC error");
        }
    }
    {
        // Blanks past the limit inside sheetData: well-formed, and the tree path refuses to hold it.
        SCOPED_TRACE("more than max_part_size");
        std::string huge = theirs;
        // Padding with max_part_size + 1 - size blanks makes the part exactly one byte over the
        // limit.
        replace_once(huge, "<sheetData>", "<sheetData>" + std::string(max_part_size + 1 - theirs.size(), ' '));
        write_book(ours, huge);
        // zip_close has already read the buffer, so it is released before the splice to keep
        // memory down.
        huge = std::string();
        EXPECT_EQ(splice_book(), "<tree>");
    }
}
