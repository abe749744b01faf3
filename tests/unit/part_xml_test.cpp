/*
 * Tests how workbook parts are parsed into an editable tree and written back. load_part reads a
 * part under a name that every error carries, and save_part writes the tree after a fixed
 * declaration. The round trips check that readers see the same content and that a second pass
 * changes nothing. Table-driven cases pin the refusal messages, the accepted encodings, namespace
 * lookups and additions, and the _xHHHH_ escaping of cell text.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "runner/workbook/part_xml.hpp"

using namespace runner::workbook;

namespace {

// save_part always starts its output with this declaration and a newline, whatever the input
// declared.
const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// Loads, then saves; "part.xml" is only the name that errors would carry.
std::string round_trip(const std::string& xml) { return save_part(*load_part(xml, "part.xml")); }

}  // namespace

TEST(PartXml, RoundTripKeepsWhatReadersSee) {
    // Attribute order, prefixes and unused declarations survive. A raw CRLF reads as one line end,
    // while &#13; stays a reference. In attributes, newline, tab and CR are written as references
    // because a reader turns raw ones into spaces, as the raw tab in c shows. Comments,
    // instructions, the declaration and the DOCTYPE are dropped.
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
        {"non-ASCII text", "<t>\xd0\x9b\xd0\xb8\xd1\x81\xd1\x82</t>", "<t>\xd0\x9b\xd0\xb8\xd1\x81\xd1\x82</t>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string once = round_trip(c.in);
        EXPECT_EQ(once, decl + c.out);
        EXPECT_EQ(round_trip(once), once);  // stable: what was written reads back the same
    }
}

TEST(PartXml, CharactersXml10CannotHoldAreWrittenEncoded) {
    // Cell edits put such text into the tree; a part cannot bring it (see the refusals below).
    auto p = load_part("<t a=\"\"/>", "p");
    p->root().attribute("a").set_value("\x01");
    set_text(p->root(), "\x01x\x1f");
    // Each character that XML 1.0 cannot hold becomes _x, four upper-case hex digits and _, in
    // attributes and text alike.
    EXPECT_EQ(save_part(*p), decl + "<t a=\"_x0001_\">_x0001_x_x001F_</t>");
}

TEST(PartXml, MalformedPartsRaiseNamingThePart) {
    // Empty input, an unclosed root, a mismatched end tag, bare text and a duplicate attribute all
    // fail with the part's name first.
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

// Builds UTF-16LE after the FF FE byte-order mark by making each byte one code unit with a zero
// high byte, so a byte above 0x7F stands for the code point of the same value.
std::string utf16le(std::string_view ascii_and_bmp) {
    std::string out = "\xff\xfe";
    for (unsigned char ch : ascii_and_bmp) out += {static_cast<char>(ch), '\0'};
    return out;
}

// What the tree would read otherwise than a conforming reader, or not as the part means it.
TEST(PartXml, PartsTheTreeWouldMisreadAreRefused) {
    struct Case {
        // Cut-off parts fail at the column just past their end, 22 for a 21-character input,
        // because the error shows only once the parser learns that the part has ended. The 3 << 20
        // blanks push the byte or the end past the first piece, giving 48 + (3 << 20) + 1 and 3 +
        // (3 << 20) + 1.
        const char* name;
        // The UTF-32 input needs the explicit length 20 (a 4-byte mark and four 4-byte characters)
        // because its zero bytes would end a C string. DOCTYPE entities and attribute defaults or
        // types are refused because a conforming reader would expand or apply them, for instance
        // by trimming " A1 " under NMTOKEN.
        std::string in, message;
    } cases[] = {
        {"text before the root", "foo<r/>", "p: not well-formed XML (invalid token at line 1, column 4)"},
        {"a second root", "<r/><r/>", "p: not well-formed XML (junk after document element at line 1, column 5)"},
        {"an undefined entity", "<r>a &foo; b</r>", "p: not well-formed XML (undefined entity at line 1, column 6)"},
        {"an attribute twice", "<r>\n<c s=\"0\" s=\"0\"/></r>",
         "p: not well-formed XML (duplicate attribute at line 2, column 10)"},
        {"a reference to a character XML 1.0 cannot hold", "<r>&#1;</r>",
         "p: not well-formed XML (reference to invalid character number at line 1, column 4)"},
        {"a raw control character", "<r>\x01</r>", "p: not well-formed XML (invalid token at line 1, column 4)"},
        {"bytes that are not UTF-8", "<r>\xe9</r>", "p: not well-formed XML (invalid token at line 1, column 4)"},
        {"a declaration after blanks", "\n<?xml version=\"1.0\"?><r/>",
         "p: not well-formed XML (XML or text declaration not at start of entity at line 2, column 1)"},
        {"UTF-16 declared over 8-bit bytes", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r/>",
         "p: not well-formed XML (encoding specified in XML declaration is incorrect at line 1, column 31)"},
        {"UTF-32", std::string("\xff\xfe\0\0<\0\0\0r\0\0\0/\0\0\0>\0\0\0", 20),
         "p: not well-formed XML (it is in UTF-32, which the runner does not read)"},
        {"an entity declared in the DOCTYPE", "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>",
         "p: its DOCTYPE declares the entity e at line 1, column 25, which the runner does not expand"},
        {"an attribute default in the DOCTYPE", "<!DOCTYPE r [<!ATTLIST c t CDATA \"str\">]><r><c/></r>",
         "p: its DOCTYPE declares a default or a type for the attribute t of c at line 1, column 34, which the "
         "runner does not apply"},
        {"an attribute type in the DOCTYPE", "<!DOCTYPE r [<!ATTLIST c r NMTOKEN #IMPLIED>]><r><c r=\" A1 \"/></r>",
         "p: its DOCTYPE declares a default or a type for the attribute r of c at line 1, column 36, which the "
         "runner does not apply"},
        {"an entity an external DTD may declare", "<!DOCTYPE r SYSTEM \"r.dtd\"><r>&e;</r>",
         "p: not well-formed XML (undefined entity &e; at line 1, column 31)"},
        {"the same past the first piece of the check",
         "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r>" + std::string(3 << 20, ' ') + "\x80</r>",
         "p: it holds a character outside ASCII at line 1, column " + std::to_string(48 + (3 << 20) + 1) +
             " in the encoding windows-1252, which the runner reads as ASCII alone"},
        // Found only once the parser is told that the part has ended.
        {"an empty part", "", "p: not well-formed XML (no element found at line 1, column 1)"},
        {"cut off inside an element", "<r><c r=\"A1\"><v>1</v>",
         "p: not well-formed XML (no element found at line 1, column 22)"},
        {"a root never closed past the first piece of the check", "<r>" + std::string(3 << 20, ' '),
         "p: not well-formed XML (no element found at line 1, column " + std::to_string(3 + (3 << 20) + 1) + ")"},
        {"another single-byte encoding beyond ASCII", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r>\x80</r>",
         "p: it holds a character outside ASCII at line 1, column 49 in the encoding windows-1252, which the "
         "runner reads as ASCII alone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            load_part(c.in, "p");
            ADD_FAILURE() << "no error";
        } catch (const bad_part_xml& e) {
            // The message is compared whole, so the part name, the reason and the position must
            // all match.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(PartXml, WellFormedPartsReadAsBefore) {
    // Accepted inputs include UTF-8 with its mark, UTF-16 with or without one, and Latin-1 under
    // either name, converted so that a byte above 0x7F comes out as two UTF-8 bytes. windows-1252
    // passes only while every byte is ASCII, and a DOCTYPE passes when it declares nothing the
    // tree would have to apply.
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"UTF-8 with its byte-order mark", "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>\xc3\xa9</r>",
         "<r>\xc3\xa9</r>"},
        {"UTF-16 with its byte-order mark", utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?><r>\xe9</r>"),
         "<r>\xc3\xa9</r>"},
        {"UTF-16 without one", utf16le("<r>\xe9</r>").substr(2), "<r>\xc3\xa9</r>"},
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\xe9\">\xe9</r>",
         "<r a=\"\xc3\xa9\">\xc3\xa9</r>"},
        {"latin1", "<?xml version=\"1.0\" encoding=\"latin1\"?><r>\xe9</r>", "<r>\xc3\xa9</r>"},
        {"US-ASCII", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><r>&#233;</r>", "<r>\xc3\xa9</r>"},
        {"another encoding in ASCII", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r>e</r>", "<r>e</r>"},
        {"a DOCTYPE declaring elements", "<!DOCTYPE r [<!ELEMENT r ANY><!ATTLIST r a CDATA #IMPLIED>]><r a=\" x \"/>",
         "<r a=\" x \"/>"},
        {"an external DTD no reference needs", "<!DOCTYPE r SYSTEM \"r.dtd\"><r>&amp;&#65;</r>", "<r>&amp;A</r>"},
        {"an unbound prefix (namespaces are not checked)", "<r q:a=\"1\"><q:x/></r>", "<r q:a=\"1\"><q:x/></r>"},
        {"blanks, comments and instructions around the root", "\n<!--c--><r/>\n<?p x?>\n", "<r/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(round_trip(c.in), decl + c.out);
    }
}

TEST(PartXml, NamespaceRulesRefuseUnboundPrefixes) {
    for (const char* in : {"<r q:a=\"1\"/>", "<r><q:x/></r>"}) {
        SCOPED_TRACE(in);
        // The default XmlRules::xml does not check prefixes; XmlRules::namespaces refuses any
        // prefix that no xmlns declaration binds.
        EXPECT_NO_THROW(load_part(in, "p", XmlRules::xml));
        try {
            load_part(in, "p", XmlRules::namespaces);
            ADD_FAILURE() << "no error";
        } catch (const bad_part_xml& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("p: not well-formed XML (unbound prefix at line 1"))
                << e.what();
        }
    }
    // Once q is bound, the same content passes under the stricter rules.
    EXPECT_NO_THROW(load_part("<r xmlns:q=\"urn:q\" q:a=\"1\"><q:x/></r>", "p", XmlRules::namespaces));
}

TEST(PartXml, NamespaceLookups) {
    auto p = load_part(R"(<x:w xmlns:x="urn:m" xmlns:r="urn:r"><x:s r:id="7" id="1"/><s xmlns="urn:m"/><y:s xmlns:y="urn:o"/></x:w>)",
                       "p");
    auto root = p->root();
    auto first = root.first_child();
    // is_element matches by namespace URI and local name: prefix x and the default declaration
    // both resolve to urn:m, and urn:o does not.
    EXPECT_TRUE(is_element(first, "urn:m", "s"));
    EXPECT_TRUE(is_element(first.next_sibling(), "urn:m", "s"));
    EXPECT_FALSE(is_element(first.next_sibling().next_sibling(), "urn:m", "s"));
    EXPECT_STREQ(attribute_in(first, "urn:r", "id").value(), "7");
    EXPECT_FALSE(attribute_in(first, "urn:m", "id"));  // unprefixed attributes are in no namespace
    // An unbound prefix gives a null namespace rather than an error.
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
        // add_main_element reuses the part's own binding of the main namespace. The new element is
        // unprefixed under a default declaration, takes x: under a prefix, and carries its own
        // xmlns when the main namespace is not bound.
        add_main_element(p->root(), "v");
        EXPECT_EQ(save_part(*p), decl + c.out);
    }
}

TEST(PartXml, CellTextEncoding) {
    // Control characters are escaped, while tab, LF and CR pass through. Text that already looks
    // like an escape gets its underscore escaped, so decoding gives it back, while _x00G1_ is not
    // hex and stays. The last input becomes _xFFFE_.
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
