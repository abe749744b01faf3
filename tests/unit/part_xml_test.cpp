#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "runner/workbook/part_xml.hpp"

using namespace runner::workbook;

namespace {

const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

std::string round_trip(const std::string& xml) { return save_part(*load_part(xml, "part.xml")); }

}  // namespace

TEST(PartXml, RoundTripKeepsWhatReadersSee) {
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"default namespace and attribute order",
         R"(<worksheet xmlns="urn:m" b="2" a="1"><c r="A1" s="3"/></worksheet>)",
         R"(<worksheet xmlns="urn:m" b="2" a="1"><c r="A1" s="3"/></worksheet>)"},
        {"main namespace under a prefix",
         R"(<x:worksheet xmlns:x="urn:m"><x:sheetData/></x:worksheet>)",
         R"(<x:worksheet xmlns:x="urn:m"><x:sheetData/></x:worksheet>)"},
        {"unused declarations named by mc:Ignorable stay",
         R"(<w xmlns="urn:m" xmlns:mc="urn:mc" xmlns:x14ac="urn:x14ac" mc:Ignorable="x14ac"/>)",
         R"(<w xmlns="urn:m" xmlns:mc="urn:mc" xmlns:x14ac="urn:x14ac" mc:Ignorable="x14ac"/>)"},
        {"whitespace-only text", "<t xml:space=\"preserve\">  \n </t>", "<t xml:space=\"preserve\">  \n </t>"},
        {"carriage return from a reference", "<t>a&#13;b</t>", "<t>a&#13;b</t>"},
        {"raw CRLF is a line end", "<t>a\r\nb</t>", "<t>a\nb</t>"},
        {"comments and processing instructions dropped", "<!--c--><?pi x?><r>a<!--x-->b<?p?></r><!--e-->",
         "<r>ab</r>"},
        {"declaration and doctype replaced", "<?xml version=\"1.0\" standalone=\"yes\"?><!DOCTYPE r><r/>", "<r/>"},
        {"escapes in text", "<t>&lt;&amp;&gt;\"'</t>", "<t>&lt;&amp;&gt;\"'</t>"},
        {"escapes in attributes", "<t a=\"&quot;&lt;&amp;'\" b=\"x&#10;y&#9;z&#13;\" c=\"p\tq\"/>",
         "<t a=\"&quot;&lt;&amp;'\" b=\"x&#10;y&#9;z&#13;\" c=\"p q\"/>"},
        {"CDATA becomes text", "<t><![CDATA[a<b]]></t>", "<t>a&lt;b</t>"},
        {"characters XML 1.0 cannot hold", "<t a=\"&#1;\">&#1;x&#x1F;</t>", "<t a=\"_x0001_\">_x0001_x_x001F_</t>"},
        {"non-ASCII text", "<t>\xd0\x9b\xd0\xb8\xd1\x81\xd1\x82</t>", "<t>\xd0\x9b\xd0\xb8\xd1\x81\xd1\x82</t>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string once = round_trip(c.in);
        EXPECT_EQ(once, decl + c.out);
        EXPECT_EQ(round_trip(once), once);  // stable: what was written reads back the same
    }
}

TEST(PartXml, MalformedPartsRaiseNamingThePart) {
    for (const char* bad : {"", "<a>", "<a></b>", "text only", "<a b=\"1\" b=\"2\"><"}) {
        SCOPED_TRACE(bad);
        try {
            load_part(bad, "xl/worksheets/sheet1.xml");
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("xl/worksheets/sheet1.xml: not well-formed XML"))
                << e.what();
        }
    }
}

TEST(PartXml, NamespaceLookups) {
    auto p = load_part(R"(<x:w xmlns:x="urn:m" xmlns:r="urn:r"><x:s r:id="7" id="1"/><s xmlns="urn:m"/><y:s xmlns:y="urn:o"/></x:w>)",
                       "p");
    auto root = p->root();
    auto first = root.first_child();
    EXPECT_TRUE(is_element(first, "urn:m", "s"));
    EXPECT_TRUE(is_element(first.next_sibling(), "urn:m", "s"));
    EXPECT_FALSE(is_element(first.next_sibling().next_sibling(), "urn:m", "s"));
    EXPECT_STREQ(attribute_in(first, "urn:r", "id").value(), "7");
    EXPECT_FALSE(attribute_in(first, "urn:m", "id"));  // unprefixed attributes are in no namespace
    EXPECT_EQ(namespace_of(first, "q:a"), nullptr);
}

TEST(PartXml, AddedElementsTakeThePartsPrefixForTheMainNamespace) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {R"(<w xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"/>)",
         R"(<w xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><v/></w>)"},
        {R"(<x:w xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"/>)",
         R"(<x:w xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:v/></x:w>)"},
        {R"(<w xmlns="urn:other"/>)",
         R"(<w xmlns="urn:other"><v xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"/></w>)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto p = load_part(c.in, "p");
        add_main_element(p->root(), "v");
        EXPECT_EQ(save_part(*p), decl + c.out);
    }
}

TEST(PartXml, CellTextEncoding) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "plain"},
        {"a\x01" "b", "a_x0001_b"},
        {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
        {"_x0041_", "_x005F_x0041_"},
        {"_x00G1_", "_x00G1_"},
        {"\xef\xbf\xbe", "_xFFFE_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(encode_cell_text(c.in), c.out);
    }
}
