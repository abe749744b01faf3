/*
 * Tests the package steps around recalculation by the office. patch_sheet_results copies
 * recalculated formula values from the office's sheet XML into ours, force_full_calc rewrites the
 * workbook's calcPr, and pair_sheet_parts matches our worksheet parts with the office's. main_part
 * and the refuse_* checks decide which packages the later steps accept. Small builders produce
 * sheet XML and whole packages, which zip_of writes with libzip into the temporary directory, and
 * each test removes its files after use. Rewritten parts are compared byte for byte with decl
 * followed by the expected XML, so attribute and child order count.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runner/workbook/package.hpp"
#include "runner/workbook/result_patch.hpp"
#include "runner/workbook/workbook_parts.hpp"

using namespace runner::workbook;

namespace {

// Each rewritten part is expected to begin with this declaration and its newline.
const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
const std::string ns = R"( xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";

// Builds a one-row worksheet around cells. root_attrs declares the main namespace, by default as
// the default namespace, and p (given as "x:") is put before every element name, so the same
// builder makes prefixed sheets.
std::string sheet(const std::string& cells, const std::string& root_attrs = ns, const std::string& p = "") {
    return "<" + p + "worksheet" + root_attrs + "><" + p + "sheetData><" + p + "row r=\"1\">" + cells + "</" + p +
           "row></" + p + "sheetData></" + p + "worksheet>";
}

}  // namespace

TEST(PatchResults, FormulaCellsTakeTheRecalculatedResult) {
    struct Case {
        const char* name;
        std::string ours, theirs, want;  // want "" means: no change
    } cases[] = {
        {"stale number replaced, type cleared", R"(<c r="A1" t="str"><f>1+1</f><v>9</v></c>)",
         R"(<c r="A1"><f aca="false">1+1</f><v>2</v></c>)", R"(<c r="A1"><f>1+1</f><v>2</v></c>)"},
        {"missing v added right after f", R"(<c r="A1"><f>"a"</f><extLst/></c>)",
         R"(<c r="A1" t="str"><f>"a"</f><v>a</v></c>)", R"(<c r="A1" t="str"><f>"a"</f><v>a</v><extLst/></c>)"},
        {"no recalculated value: own v removed, t kept", R"(<c r="A1" t="e"><f>X()</f><v>#NAME?</v></c>)",
         R"(<c r="A1"><f>X()</f><v></v></c>)", R"(<c r="A1" t="e"><f>X()</f></c>)"},
        {"constant cell keeps its value", R"(<c r="A1"><v>1</v></c>)", R"(<c r="A1" t="n"><v>5</v></c>)", ""},
        {"shared-formula followers are patched", R"(<c r="A1"><f t="shared" si="0"/><v>0</v></c>)",
         R"(<c r="A1" t="n"><f>B1</f><v>7</v></c>)", R"(<c r="A1" t="n"><f t="shared" si="0"/><v>7</v></c>)"},
        {"unchanged result keeps the bytes", R"(<c r="A1" t="b"><f>TRUE()</f><v>1</v></c>)",
         R"(<c r="A1" t="b"><f>TRUE()</f><v>1</v></c>)", ""},
        {"cell missing from the recalculated part", R"(<c r="B1"><f>1</f><v>3</v></c>)",
         R"(<c r="A1"><f>1</f><v>1</v></c>)", ""},
        {"later duplicate reference wins", R"(<c r="A1"><f>1</f><v>0</v></c>)",
         R"(<c r="A1"><f>1</f><v>1</v></c><c r="A1"><f>1</f><v>2</v></c>)", R"(<c r="A1"><f>1</f><v>2</v></c>)"},
    };
    // Only formula cells matched by r are patched, and f and the other children keep our bytes.
    // When theirs has a value, our t becomes theirs' (dropped in the first case, since theirs has
    // none) and the new v goes right after f. When theirs' v is empty, our v is removed and our t
    // stays. A nullopt result means ours needs no rewrite, which an empty want stands for.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = patch_sheet_results(sheet(c.ours), sheet(c.theirs), "xl/worksheets/sheet1.xml");
        if (c.want.empty()) {
            EXPECT_FALSE(got.has_value());
        } else {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, decl + sheet(c.want));
        }
    }
}

TEST(PatchResults, MainNamespaceUnderAPrefix) {
    // The main namespace is bound to x, so the v the patch adds must carry the x: prefix of its
    // siblings.
    std::string attrs = R"( xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
    auto got = patch_sheet_results(sheet(R"(<x:c r="A1"><x:f>1+1</x:f></x:c>)", attrs, "x:"),
                                   sheet(R"(<c r="A1"><f>1+1</f><v>2</v></c>)"), "s");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, decl + sheet(R"(<x:c r="A1"><x:f>1+1</x:f><x:v>2</x:v></x:c>)", attrs, "x:"));
}

TEST(PatchResults, RecalculatedPartIsReadAsItsTreeWould) {
    // Every case must give our A1 the value 2. A v's text ends at its first child, only a cell's
    // first v in the main namespace counts, a DOCTYPE in theirs is accepted, and the character
    // reference resolves while the empty CDATA adds nothing.
    const std::string ours = sheet(R"(<c r="A1"><f>1+1</f><v>0</v></c>)");
    struct Case {
        const char* name;
        std::string theirs;
    } cases[] = {
        {"main namespace under a prefix",
         sheet(R"(<x:c r="A1"><x:f>1+1</x:f><x:v>2</x:v></x:c>)",
               R"( xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main")", "x:")},
        {"v text up to its first child element", sheet(R"(<c r="A1"><f>1+1</f><v>2<i>9</i>9</v></c>)")},
        {"only the first v counts", sheet(R"(<c r="A1"><v>2</v><v>9</v></c>)")},
        {"a v of another namespace is not the value",
         sheet(R"(<c r="A1"><o:v xmlns:o="urn:o">9</o:v><v>2</v></c>)")},
        {"a DOCTYPE leaves the reading to the tree", "<!DOCTYPE worksheet>" + sheet(R"(<c r="A1"><v>2</v></c>)")},
        {"references and CDATA in the value", sheet(R"(<c r="A1"><v>&#50;<![CDATA[]]></v></c>)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = patch_sheet_results(ours, c.theirs, "xl/worksheets/sheet1.xml");
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, decl + sheet(R"(<c r="A1"><f>1+1</f><v>2</v></c>)"));
    }
}

TEST(PatchResults, RecalculatedPartErrorsComeFirst) {
    // Both parts are parsed before any cell is looked at, the recalculated one first.
    auto message = [](const std::string& xml) {
        try {
            patch_sheet_results(sheet(""), xml, "p");
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // sheetData is never closed, so this part is not well-formed.
    std::string bad_theirs = "<worksheet><sheetData></worksheet>";
    std::string theirs_error = message(bad_theirs);
    EXPECT_TRUE(theirs_error.starts_with("p: not well-formed XML")) << theirs_error;
    // With both parts broken, the message equals the one for theirs alone, so theirs is parsed,
    // and fails, first.
    try {
        patch_sheet_results("<a>", bad_theirs, "p");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), theirs_error);
    }
    // With only ours broken, the message differs from theirs' but carries the same prefix, which
    // names the part given as the third argument.
    try {
        patch_sheet_results("<a>", sheet(""), "p");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()), theirs_error);
        EXPECT_TRUE(std::string(e.what()).starts_with("p: not well-formed XML"));
    }
}

TEST(PatchResults, PartsTheTreeWouldMisreadAreRefusedOnEitherSide) {
    // The tree took each of these and the patch wrote its output with the results still stale.
    const std::string ours = sheet(R"(<c r="A1"><f>1+1</f><v>0</v></c>)"), theirs = sheet(R"(<c r="A1"><v>2</v></c>)");
    struct Case {
        const char* name;
        std::string bad, reason;
    } cases[] = {
        {"text before the root", "foo" + ours, "invalid token"},
        {"a second root", ours + "<worksheet/>", "junk after document element"},
        {"an undefined entity", sheet(R"(<c r="A1"><f>1+1</f><v>&foo;</v></c>)"), "undefined entity"},
        {"an attribute twice", sheet(R"(<c r="A1" s="0" s="0"><f>1+1</f><v>0</v></c>)"), "duplicate attribute"},
        // The office reads none of such a sheet's cells.
        {"an unbound prefix", sheet(R"(<c r="A1" q:a="1"><f>1+1</f><v>0</v></c>)"), "unbound prefix"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool bad_is_ours : {true, false}) {
            try {
                patch_sheet_results(bad_is_ours ? c.bad : ours, bad_is_ours ? theirs : c.bad, "p");
                ADD_FAILURE() << "no error";
            } catch (const bad_part_xml& e) {
                EXPECT_TRUE(std::string(e.what()).starts_with("p: not well-formed XML (" + c.reason + " at line 1"))
                    << e.what();
            }
        }
    }
}

TEST(ForceFullCalc, SetsTheSixSettingsInOrder) {
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"existing calcId and another attribute keep their places",
         R"(<workbook)" + ns + R"(><calcPr calcId="124519" fullCalcOnLoad="1" iterate="1"/></workbook>)",
         R"(<workbook)" + ns +
             R"(><calcPr calcId="0" fullCalcOnLoad="1" iterate="1" calcMode="auto" forceFullCalc="1" calcOnSave="1" calcCompleted="0"/></workbook>)"},
        {"new calcPr before the children the schema orders after it",
         R"(<workbook)" + ns + R"(><sheets/><definedNames/><oleSize ref="A1"/><extLst/></workbook>)",
         R"(<workbook)" + ns +
             R"(><sheets/><definedNames/><calcPr calcMode="auto" fullCalcOnLoad="1" forceFullCalc="1" calcOnSave="1" calcCompleted="0" calcId="0"/><oleSize ref="A1"/><extLst/></workbook>)"},
        {"new calcPr at the end", R"(<workbook)" + ns + R"(><sheets/></workbook>)",
         R"(<workbook)" + ns +
             R"(><sheets/><calcPr calcMode="auto" fullCalcOnLoad="1" forceFullCalc="1" calcOnSave="1" calcCompleted="0" calcId="0"/></workbook>)"},
    };
    // In the first case calcId and iterate keep their places, calcId is set to 0, and the missing
    // settings follow in their fixed order. A new calcPr lists all six starting with calcMode and
    // goes after definedNames but before oleSize and extLst, or last when none of those follows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(force_full_calc(c.in), decl + c.out);
    }
}

namespace {

// Relationship types are this URI, a slash and the kind, such as worksheet or officeDocument.
const std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string pkg_rels = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";

using PartList = std::vector<std::pair<std::string, std::string>>;

std::filesystem::path zip_of(const std::string& file, const PartList& parts) {
    // The name joins file and the process id, so separate test processes do not share files.
    // Within one process the same file gives the same path, and ZIP_TRUNCATE lets a later call
    // overwrite it.
    auto path = std::filesystem::temp_directory_path() / (file + std::to_string(::getpid()) + ".xlsx");
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const auto& [name, bytes] : parts)
        zip_file_add(za, name.c_str(), zip_source_buffer(za, bytes.data(), bytes.size(), 0), ZIP_FL_ENC_UTF_8);
    zip_close(za);
    return path;
}

// A sheet of the workbook: its relationship's target (from xl/) and type (after the relationships
// namespace), and whether the package holds its part.
struct Sheet {
    std::string name, target, type = "worksheet";
    // held false leaves the part out of the package while the workbook and its relationships still
    // name it.
    bool held = true;
};

// A package whose workbook lists the sheets in order.
std::filesystem::path book_of(const std::string& file, const std::vector<Sheet>& sheets) {
    std::string wb = "<workbook" + ns + " xmlns:r=\"" + rel_ns + "\"><sheets>";
    std::string rels = pkg_rels;
    PartList parts;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const auto& sh = sheets[i];
        auto n = std::to_string(i + 1);
        // Sheet i gets sheetId i + 1 and relationship rId<i + 1>, tying each sheet element to its
        // relationship.
        wb += "<sheet name=\"" + sh.name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + rel_ns + "/" + sh.type + "\" Target=\"" + sh.target +
                "\"/>";
        // A target starting with "/" names a part from the package root, any other target a part
        // under xl/. A part named by two sheets is added once, so no entry name repeats.
        auto part = sh.target.starts_with('/') ? sh.target.substr(1) : "xl/" + sh.target;
        if (sh.held && std::find_if(parts.begin(), parts.end(), [&](const auto& p) { return p.first == part; }) ==
                           parts.end())
            parts.emplace_back(part, sheet(""));
    }
    parts.emplace_back("xl/workbook.xml", wb + "</sheets></workbook>");
    parts.emplace_back("xl/_rels/workbook.xml.rels", rels + "</Relationships>");
    return zip_of(file, parts);
}

// Sheet i in xl/worksheets/sheet<i>.xml, as the office writes them.
std::filesystem::path book_of(const std::string& file, const std::vector<std::string>& names) {
    std::vector<Sheet> sheets;
    for (std::size_t i = 0; i < names.size(); ++i)
        sheets.push_back({names[i], "worksheets/sheet" + std::to_string(i + 1) + ".xml"});
    return book_of(file, sheets);
}

}  // namespace

TEST(PairSheetParts, ARenamedSheetTakesTheSheetAtItsPlaceOnlyWhenNoOtherCanBeMeant) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const std::string s1 = "xl/worksheets/sheet1.xml", s2 = "xl/worksheets/sheet2.xml";
    struct Case {
        const char* name;
        std::vector<std::string> ours, theirs;
        Pairs want;
        const char* error;  // the message, when the pairing is refused
    } cases[] = {
        {"by name, wherever the sheet stands", {"A", "B"}, {"B", "A"}, {{s1, s2}, {s2, s1}}, nullptr},
        {"renamed: the sheet at its place", {"sheet1", "Data"}, {"sheet1 -1", "Data"}, {{s1, s1}, {s2, s2}}, nullptr},
        {"renamed onto the name of another sheet", {"sheet1", "sheet1 -1"}, {"sheet1 -1", "sheet1 -1 -1"}, {},
         "Sheet not found in the office's recalculated copy: sheet1"},
        {"renamed, and a sheet added", {"sheet1", "Data"}, {"sheet1 -1", "Data", "Extra"}, {},
         "Sheet not found in the office's recalculated copy: sheet1"},
        {"renamed, and a sheet lost", {"Data", "sheet1", "Other"}, {"Data", "sheet1 -1"}, {},
         "Sheet not found in the office's recalculated copy: sheet1"},
    };
    // Pairs are (our part, their part) in our sheet order. In the second case our sheet1 has no
    // namesake in theirs, but it is our only unmatched sheet, and theirs' only unmatched sheet
    // stands at its place, so the two pair. In the third case, theirs' sheet at that place is
    // already matched by name to our second sheet; in the last two the sheet counts differ. Each
    // of these three is refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ours = book_of("pair_ours_", c.ours), theirs = book_of("pair_theirs_", c.theirs);
        try {
            // A refusal throws runtime_error whose full message names our sheet that found no
            // partner.
            auto got = pair_sheet_parts(Package(ours), Package(theirs));
            EXPECT_EQ(c.error, nullptr);
            EXPECT_EQ(got, c.want);
        } catch (const std::runtime_error& e) {
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.error);
        }
        std::filesystem::remove(ours);
        std::filesystem::remove(theirs);
    }
}

TEST(PairSheetParts, EveryWorksheetWhereverItsPartStandsAndNoOtherSheet) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const std::string s1 = "xl/worksheets/sheet1.xml", s2 = "xl/worksheets/sheet2.xml";
    // The office writes every sheet it keeps as a worksheet in xl/worksheets/, chart sheets as chart sheets.
    const std::vector<Sheet> office = {{"Data", "worksheets/sheet1.xml"}, {"Other", "worksheets/sheet2.xml"}};
    struct Case {
        const char* name;
        std::vector<Sheet> ours, theirs;
        Pairs want;
    } cases[] = {
        {"a folder below xl/worksheets", {{"Data", "worksheets/sub/s.xml"}, {"Other", "worksheets/sheet9.xml"}},
         office, {{"xl/worksheets/sub/s.xml", s1}, {"xl/worksheets/sheet9.xml", s2}}},
        {"a folder of its own", {{"Data", "sheets/data.xml"}, {"Other", "other.xml"}}, office,
         {{"xl/sheets/data.xml", s1}, {"xl/other.xml", s2}}},
        {"an absolute target", {{"Data", "/xl/sheets/data.xml"}, {"Other", "/other.xml"}}, office,
         {{"xl/sheets/data.xml", s1}, {"other.xml", s2}}},
        {"chart, dialog and macro sheets in xl/worksheets/ are not worksheets",
         {{"Data", "worksheets/sheet1.xml"}, {"Chart", "worksheets/sheet2.xml", "chartsheet"},
          {"Dialog", "worksheets/sheet3.xml", "dialogsheet"}, {"Macro", "worksheets/sheet4.xml", "xlMacrosheet"}},
         {{"Data", "worksheets/sheet1.xml"}, {"Chart", "chartsheets/sheet1.xml", "chartsheet"},
          {"Dialog", "worksheets/sheet2.xml"}, {"Macro", "worksheets/sheet3.xml"}},
         {{s1, s1}}},
        {"the office's sheet of that name is no worksheet", {{"Data", "worksheets/sheet1.xml"}},
         {{"Data", "worksheets/sheet1.xml", "chartsheet"}}, {}},
        {"a sheet whose part the package lacks", {{"Data", "worksheets/sheet1.xml", "worksheet", false}, office[1]},
         office, {{s2, s2}}},
        {"two sheets of one part: patched once", {{"Data", "sheets/one.xml"}, {"Other", "sheets/one.xml"}}, office,
         {{"xl/sheets/one.xml", s1}}},
    };
    // Pairing goes by sheet name and relationship type, not by where our part lies, so parts in
    // other folders, outside xl/ or given by a rooted target all pair. In these cases a sheet
    // pairs when both sides are worksheets, so the chart, dialog and macro sheets and the office's
    // chart sheet named Data give no pair. A sheet whose part is missing is skipped, and two
    // sheets sharing a part give one pair, with the first sheet's partner.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ours = book_of("kinds_ours_", c.ours), theirs = book_of("kinds_theirs_", c.theirs);
        EXPECT_EQ(pair_sheet_parts(Package(ours), Package(theirs)), c.want);
        std::filesystem::remove(ours);
        std::filesystem::remove(theirs);
    }
}

TEST(WorkbookParts, TheMainPartIsWhatTheRootRelationshipsName) {
    const std::string strict = "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument";
    // Builds _rels/.rels with one relationship, of the transitional officeDocument type unless
    // another type is given.
    auto office_document = [&](const std::string& target, const std::string& type = rel_ns + "/officeDocument") {
        return pkg_rels + "<Relationship Id=\"rId1\" Type=\"" + type + "\" Target=\"" + target +
               "\"/></Relationships>";
    };
    struct Case {
        const char* name;
        std::optional<std::string> rels;  // _rels/.rels, when the package has it
        std::optional<std::string> want;
    } cases[] = {
        {"xl/workbook.xml", office_document("xl/workbook.xml"), "xl/workbook.xml"},
        {"absolute, with dot segments", office_document("/xl/./x/../workbook.xml"), "xl/workbook.xml"},
        {"elsewhere", office_document("wtf/workbook.xml"), "wtf/workbook.xml"},
        {"Strict's relationship type", office_document("wtf/workbook.xml", strict), "wtf/workbook.xml"},
        {"after other relationships",
         pkg_rels + "<Relationship Id=\"rId2\" Type=\"" + rel_ns + "/extended-properties\" Target=\"x.xml\"/>" +
             "<Relationship Id=\"rId1\" Type=\"" + rel_ns + "/officeDocument\" Target=\"b/w.xml\"/></Relationships>",
         "b/w.xml"},
        {"no officeDocument relationship", office_document("wtf/workbook.xml", rel_ns + "/extended-properties"),
         std::nullopt},
        {"an empty target", office_document(""), std::nullopt},
        {"not well-formed", pkg_rels, std::nullopt},
        {"no _rels/.rels", std::nullopt, std::nullopt},
    };
    // Every package holds xl/workbook.xml, so the answer comes from the root relationships alone.
    // A rooted target with dot segments resolves to xl/workbook.xml, a target elsewhere is
    // returned though no such part exists, and either officeDocument type is accepted. A missing
    // relationship, an empty target, unparsable XML or a missing _rels/.rels each give nullopt.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PartList parts = {{"xl/workbook.xml", "<workbook" + ns + "/>"}};
        if (c.rels) parts.emplace_back("_rels/.rels", *c.rels);
        auto path = zip_of("main_part_", parts);
        EXPECT_EQ(main_part(Package(path)), c.want);
        std::filesystem::remove(path);
    }
}

TEST(WorkbookParts, AMainPartOtherThanXlWorkbookIsRefused) {
    auto root_rels = [](const std::string& target) {
        return pkg_rels + "<Relationship Id=\"rId1\" Type=\"" + rel_ns + "/officeDocument\" Target=\"" + target +
               "\"/></Relationships>";
    };
    const std::string workbook = "<workbook" + ns + "/>";
    struct Case {
        const char* name;
        PartList parts;
        std::string error;  // "" when the package passes
    } cases[] = {
        {"xl/workbook.xml", {{"_rels/.rels", root_rels("xl/workbook.xml")}, {"xl/workbook.xml", workbook}}, ""},
        {"no root relationships", {{"xl/workbook.xml", workbook}}, ""},
        {"a main part the package lacks",
         {{"_rels/.rels", root_rels("nope/workbook.xml")}, {"xl/workbook.xml", workbook}}, ""},
        {"elsewhere, alone", {{"_rels/.rels", root_rels("wtf/workbook.xml")}, {"wtf/workbook.xml", workbook}},
         "There is no item named 'xl/workbook.xml' in the archive "},
        {"elsewhere, beside xl/workbook.xml",
         {{"_rels/.rels", root_rels("wtf/workbook.xml")},
          {"wtf/workbook.xml", workbook},
          {"xl/workbook.xml", workbook}},
         "book.xlsx keeps its workbook in wtf/workbook.xml, not in xl/workbook.xml; cell edits and "
         "vexaRecalcFormulas take workbooks kept in xl/workbook.xml only"},
    };
    // The check passes when the root relationships are absent or name a part the package lacks. A
    // main part elsewhere is refused either way, but the message depends on whether
    // xl/workbook.xml also exists: alone, it reports that item missing; beside it, it names both
    // parts. Only the start of each message is compared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = zip_of("main_part_", c.parts);
        try {
            refuse_other_main_part(Package(path), "book.xlsx");
            EXPECT_EQ(c.error, "");
        } catch (const std::exception& e) {
            ASSERT_NE(c.error, "") << e.what();
            EXPECT_TRUE(std::string(e.what()).starts_with(c.error)) << e.what();
        }
        std::filesystem::remove(path);
    }
}

TEST(WorkbookParts, OnlyTransitionalWorkbooksPass) {
    const std::string taken = "; cell edits and vexaRecalcFormulas take transitional workbooks only";
    struct Case {
        const char* name;
        std::string workbook;
        std::string error;  // "" when the workbook passes; the message after the package's name
    } cases[] = {
        {"transitional", "<workbook" + ns + "><sheets/></workbook>", ""},
        {"transitional under a prefix", "<x:workbook" + ns.substr(0, 7) + ":x" + ns.substr(7) + "/>", ""},
        {"a declaration and a comment first", decl + "<!-- x --><workbook" + ns + "/>", ""},
        {"not well-formed: left to the later steps", "<workbook", ""},
        {"Strict", R"(<workbook xmlns="http://purl.oclc.org/ooxml/spreadsheetml/main"/>)",
         " is a Strict Open XML workbook" + taken + " (vexaRecalc saves it as one)"},
        {"Excel 2007's pre-release namespace",
         R"(<workbook xmlns="http://schemas.microsoft.com/office/excel/2006/2"/>)",
         " is not a transitional Open XML workbook (its workbook part is in the namespace "
         "http://schemas.microsoft.com/office/excel/2006/2)" + taken},
        {"no namespace", "<workbook><sheets/></workbook>",
         " is not a transitional Open XML workbook (its workbook part is in no namespace)" + taken},
        {"the transitional namespace on a child only", "<workbook><sheets" + ns + "/></workbook>",
         " is not a transitional Open XML workbook (its workbook part is in no namespace)" + taken},
    };
    // The check looks at the workbook root's namespace alone, so a transitional declaration on a
    // child does not help, and a workbook part that does not parse passes. A refusal is
    // invalid_argument whose whole message is the package name followed by the case's text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = zip_of("transitional_", {{"xl/workbook.xml", c.workbook}});
        try {
            refuse_non_transitional(Package(path), "book.xlsx");
            EXPECT_EQ(c.error, "");
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), "book.xlsx" + c.error);
        }
        std::filesystem::remove(path);
    }
}

TEST(WorkbookParts, PartsTheOfficeWouldLoseAreRefusedForRecalc) {
    const std::string good = sheet(R"(<c r="A1"><v>1</v></c>)");
    // Past the first pieces of the inflated part, which the check is fed one by one.
    const std::string long_good = sheet(R"(<c r="A1"><v>1</v></c>)" + std::string(3 << 20, ' '));
    struct Case {
        const char* name;
        std::string part, xml;
        std::string error;  // "" when the package passes
    } cases[] = {
        {"well-formed", "xl/worksheets/sheet1.xml", good, ""},
        {"text before a sheet's root", "xl/worksheets/sheet1.xml", "foo" + good,
         "xl/worksheets/sheet1.xml: not well-formed XML (invalid token at line 1, column 4)"},
        {"an unbound prefix", "xl/worksheets/sheet2.xml", sheet(R"(<c r="A1" q:a="1"/>)"),
         "xl/worksheets/sheet2.xml: not well-formed XML (unbound prefix at line 1, column 100)"},
        {"a second root far into the part", "xl/worksheets/sheet1.xml", long_good + "<worksheet/>",
         "xl/worksheets/sheet1.xml: not well-formed XML (junk after document element at line 1, column " +
             std::to_string(long_good.size() + 1) + ")"},
        {"a malformed workbook part", "xl/workbook.xml", "<workbook" + ns + "><sheets></workbook>",
         "xl/workbook.xml: not well-formed XML (mismatched tag at line 1, column 87)"},
        {"malformed relationships", "xl/_rels/workbook.xml.rels", pkg_rels + "</Relationships><x/>",
         "xl/_rels/workbook.xml.rels: not well-formed XML (junk after document element at line 1, column 101)"},
        // The office reads these as they are meant; the tree does not take them.
        {"windows-1252 beyond ASCII", "xl/worksheets/sheet1.xml",
         "<?xml version=\"1.0\" encoding=\"windows-1252\"?>" +
             sheet("<c r=\"A1\" t=\"inlineStr\"><is><t>\xe9\x80</t></is></c>"),
         ""},
        {"an attribute default", "xl/worksheets/sheet1.xml",
         "<!DOCTYPE worksheet [<!ATTLIST c t CDATA \"str\">]>" + good, ""},
        // The office stops reading at the reference.
        {"an entity declared", "xl/worksheets/sheet1.xml", "<!DOCTYPE worksheet [<!ENTITY e \"E\">]>" + good,
         "xl/worksheets/sheet1.xml: its DOCTYPE declares the entity e at line 1, column 33, at whose references the "
         "office stops reading the part"},
        {"a malformed part the office does not take from the runner", "xl/styles.xml", "<styleSheet>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A good sheet1 is in every package unless the case supplies sheet1 itself, so no entry
        // name repeats and each other part is checked beside a sound sheet.
        PartList parts = {{"xl/worksheets/sheet1.xml", good}};
        if (c.part == "xl/worksheets/sheet1.xml") parts.clear();
        parts.emplace_back(c.part, c.xml);
        auto path = zip_of("malformed_", parts);
        try {
            // A refusal is bad_part_xml, compared as the whole message; the malformed styles part
            // passes, so not every part of the package is checked.
            refuse_malformed_parts(Package(path));
            EXPECT_EQ(c.error, "");
        } catch (const bad_part_xml& e) {
            EXPECT_EQ(e.what(), c.error);
        }
        std::filesystem::remove(path);
    }
}
