/*
 * Tests the OOXML element tree. Document::parse builds it from bytes, with an optional encoding
 * table and memory limit; text, get and get_ns read an element's character data and attributes;
 * find and findall walk path expressions whose prefixes come from a fixed chart namespace map and
 * never from the document's own declarations. The cases cover match order, descendant scope,
 * namespace matching, encodings, parse-error messages, deep nesting and the memory limit. chart()
 * wraps fragments in a chart root, and texts() turns matches into comparable strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plotlens/ooxml/xml_tree.hpp"

using namespace plotlens::ooxml;

namespace {

const char* const DECL = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

// Prepends DECL and wraps inner in a c:chartSpace root that declares the c, a and r prefixes, so
// the root itself is in the chart namespace and paths start below it.
std::string chart(const std::string& inner) {
    return std::string(DECL) + R"(<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" )"
           R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
           R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)" +
           inner + "</c:chartSpace>";
}

// The texts of the matches, "<none>" for an element without text.
std::vector<std::string> texts(const std::vector<const Element*>& found) {
    std::vector<std::string> out;
    for (const Element* e : found) out.push_back(text(*e) ? std::string(*text(*e)) : "<none>");
    return out;
}

}  // namespace

// Text is the character data up to an element's first child. Comments and processing instructions
// vanish without splitting it, CDATA and references are resolved, and an element whose content
// starts with a child has no text.
TEST(XmlTreeText, CharacterDataBeforeTheFirstChild) {
    struct Case {
        const char* xml;
        const char* want;  // nullptr: no text
    } cases[] = {
        {"<a>ab<!--x-->cd<b/>tail</a>", "abcd"},  // a comment neither ends nor joins the text
        {"<a>ab<?pi x?>cd</a>", "abcd"},
        {"<a><b/>after</a>", nullptr},
        {"<a/>", nullptr},
        {"<a> </a>", " "},  // white space is kept
        {"<a><![CDATA[<x>]]>&amp;&#10;</a>", "<x>&\n"},
        {"<a>\xd0\x9b\xd0\xb8\xd1\x81\xd1\x82</a>", "\xd0\x9b\xd0\xb8\xd1\x81\xd1\x82"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        auto doc = Document::parse(c.xml);
        const std::string_view* t = text(doc.root());
        // A null want expects a null pointer, which is a different outcome from an empty string.
        if (!c.want) {
            EXPECT_EQ(t, nullptr);
        } else {
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(*t, c.want);
        }
    }
}

TEST(XmlTreeQuery, PathsInTheHostsOrder) {
    // Nested caches show the host's order: every match of one step, then the next step per match.
    auto doc = Document::parse(chart(
        "<c:chart><c:ser><c:v>s1</c:v><c:v>s1b</c:v></c:ser><c:ser><c:v>s2</c:v></c:ser></c:chart>"
        "<c:numCache><c:pt>1</c:pt><c:numCache><c:pt>2</c:pt></c:numCache><c:pt>3</c:pt></c:numCache>"
        "<val>plain</val><c:val>pref</c:val>"));
    struct Case {
        const char* path;
        std::vector<std::string> want;
    } cases[] = {
        {"./c:chart/c:ser/c:v", {"s1", "s1b", "s2"}},  // every v under every ser
        {"c:chart/c:ser/c:v", {"s1", "s1b", "s2"}},
        {".//c:v", {"s1", "s1b", "s2"}},
        {".//c:numCache/c:pt", {"1", "3", "2"}},
        {".//c:numCache//c:pt", {"1", "2", "3", "2"}},
        {"./c:numCache/./c:pt", {"1", "3"}},
        {"./val", {"plain"}},  // an unprefixed step matches no namespaced element
        {"./c:val", {"pref"}},
        {"./{http://schemas.openxmlformats.org/drawingml/2006/chart}val", {"pref"}},
        {"./x:val", {}},  // unknown prefix
        {"./a:val", {}},  // other namespace
        {"./c:chart/*/c:v", {"s1", "s1b", "s2"}},
        {".", {"<none>"}},
    };
    // find must return findall's first match, and null exactly when findall finds none. For
    // .//c:numCache/c:pt, the outer cache's direct pt children 1 and 3 come before the nested
    // cache's 2, because every match of the // step is found before /c:pt runs on each one. With
    // //c:pt, the outer cache's descendants 1, 2, 3 are followed by the nested cache's 2 again, so
    // a match can repeat. The path "." returns the root, whose content starts with a child.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(texts(findall(doc.root(), c.path)), c.want);
        const Element* first = find(doc.root(), c.path);
        if (c.want.empty()) {
            EXPECT_EQ(first, nullptr);
        } else {
            ASSERT_NE(first, nullptr);
            EXPECT_EQ(texts({first}).front(), c.want.front());
        }
    }
}

TEST(XmlTreeQuery, DescendantExcludesTheElementItself) {
    // The root and the inner element are both c:chartSpace. From the root, .//c:chartSpace yields
    // only the inner one, which has no text because it starts with c:x; from the inner one it
    // yields nothing.
    auto doc = Document::parse(chart("<c:chartSpace><c:x>in</c:x></c:chartSpace>"));
    EXPECT_EQ(texts(findall(doc.root(), ".//c:chartSpace")), std::vector<std::string>{"<none>"});
    const Element* inner = find(doc.root(), "./c:chartSpace");
    ASSERT_NE(inner, nullptr);
    EXPECT_TRUE(findall(*inner, ".//c:chartSpace").empty());
}

TEST(XmlTreeQuery, MatchingGoesByNamespaceNameNotPrefix) {
    // Default namespace (openpyxl) and an unusual prefix both reach the chart vocabulary.
    const char* docs[] = {
        R"(<chartSpace xmlns="http://schemas.openxmlformats.org/drawingml/2006/chart"><chart><title/></chart></chartSpace>)",
        R"(<q:chartSpace xmlns:q="http://schemas.openxmlformats.org/drawingml/2006/chart"><q:chart><q:title/></q:chart></q:chartSpace>)",
    };
    for (const char* xml : docs) {
        SCOPED_TRACE(xml);
        auto doc = Document::parse(xml);
        EXPECT_EQ(doc.root().ns, NS_C);
        EXPECT_EQ(doc.root().local, "chartSpace");
        // Both documents reach c:chart/c:title through the map's c, while an unprefixed step finds
        // nothing, even where the element was written without a prefix.
        EXPECT_NE(find(doc.root(), "./c:chart/c:title"), nullptr);
        EXPECT_EQ(find(doc.root(), "./chart"), nullptr);
    }
    // A namespace name outside the map matches nothing, even with the usual prefix.
    auto strict = Document::parse(R"(<c:chartSpace xmlns:c="http://purl.oclc.org/ooxml/drawingml/chart"><c:chart/></c:chartSpace>)");
    EXPECT_EQ(find(strict.root(), "./c:chart"), nullptr);
}

TEST(XmlTreeQuery, EveryPrefixOfTheChartMapReachesItsNamespace) {
    // The document names each namespace under other prefixes: only the map decides what a path's prefix means.
    auto doc = Document::parse(
        "<root xmlns:p1=\"" + std::string(NS_C) + "\" xmlns:p2=\"" + std::string(NS_A) + "\" xmlns:p3=\"" +
        std::string(NS_XDR) + "\" xmlns:p4=\"" + std::string(NS_R) + "\" xmlns:p5=\"" + std::string(NS_PR) +
        "\"><p1:e>c</p1:e><p2:e>a</p2:e><p3:e>xdr</p3:e><p4:e>r</p4:e><p5:e>pr</p5:e></root>");
    for (const char* prefix : {"c", "a", "xdr", "r", "pr"}) {
        SCOPED_TRACE(prefix);
        EXPECT_EQ(texts(findall(doc.root(), std::string("./") + prefix + ":e")), std::vector<std::string>{prefix});
    }
    // The map holds its own prefixes only; p1, declared by the document, has no URI in it.
    EXPECT_EQ(chart_namespaces().uri("p1"), nullptr);
}

TEST(XmlTreeQuery, BadPathsThrow) {
    auto doc = Document::parse("<a/>");
    // An empty path, one starting at the root, a trailing slash, a trailing // and "//." are all
    // rejected with invalid_argument rather than matching nothing.
    for (const char* p : {"", "/a", "./", "a//", ".//."}) {
        SCOPED_TRACE(p);
        EXPECT_THROW(findall(doc.root(), p), std::invalid_argument);
    }
}

TEST(XmlTreeAttributes, PlainAndQualifiedNames) {
    auto doc = Document::parse(chart(
        "<c:chart r:id=\"rId7\" id=\"plain\" c:val=\"q\" tab=\"a\tb&#10;c\nd\" empty=\"\"/>"));
    const Element* e = find(doc.root(), "./c:chart");
    ASSERT_NE(e, nullptr);
    // get reads attributes without a namespace; qualified ones are reached through get_ns with the
    // namespace URI and the local name.
    ASSERT_NE(get(*e, "id"), nullptr);
    EXPECT_EQ(*get(*e, "id"), "plain");
    ASSERT_NE(get_ns(*e, NS_R, "id"), nullptr);
    EXPECT_EQ(*get_ns(*e, NS_R, "id"), "rId7");
    EXPECT_EQ(get(*e, "val"), nullptr);  // the plain name never reaches c:val
    EXPECT_EQ(get(*e, "missing"), nullptr);
    EXPECT_EQ(*get(*e, "tab"), "a b\nc d");  // literal tab and newline become blanks, &#10; stays
    EXPECT_EQ(*get(*e, "empty"), "");
}

TEST(XmlTreeParse, Encodings) {
    // UTF-16 with a byte order mark is the parser's own.
    std::string utf16 = "\xff\xfe";
    // After the FF FE byte order mark, each ASCII character is followed by a zero byte, which is
    // its little-endian UTF-16 form.
    for (char ch : std::string("<a>x</a>")) utf16 += std::string{ch, '\0'};
    EXPECT_EQ(*text(Document::parse(utf16).root()), "x");

    std::string cp1252 = "<?xml version=\"1.0\" encoding=\"cp1252\"?><a>\x80</a>";
    EXPECT_THROW(Document::parse(cp1252), ParseError);  // no table for it
    // The table callback gets the declared encoding name and fills a byte-to-code-point map,
    // returning false for names it does not serve; here every byte maps to itself except 0x80.
    EncodingTable table = [](const char* name, int (&map)[256]) {
        if (std::string(name) != "cp1252") return false;
        for (int i = 0; i < 256; ++i) map[i] = i;
        map[0x80] = 0x20ac;
        return true;
    };
    // With the table, the 0x80 byte decodes to the mapped code point, and text returns it as
    // UTF-8.
    EXPECT_EQ(*text(Document::parse(cp1252, table).root()), "\xe2\x82\xac");
}

TEST(XmlTreeParse, FailuresNameTheirPlace) {
    struct Case {
        std::string xml;
        const char* message;
    } cases[] = {
        {"<a>x</b>", "mismatched tag: line 1, column"},
        {"", "no element found"},
        {"<a>", "no element found"},
        {"<a>&nosuch;</a>", "undefined entity"},
        {"<a></a><b/>", "junk after document element"},
        {"<!DOCTYPE a><a/>", "document type declaration not allowed"},
        {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", "document type declaration not allowed"},
        {"<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>", "document type declaration not allowed"},
        {"<?xml version=\"1.0\" encoding=\"nosuch\"?><a/>", "unknown encoding"},
        {"<a>\xff</a>", "not well-formed"},
    };
    // Only a fragment of each message is compared, so the line and column after "mismatched tag"
    // may vary. Every DOCTYPE fails the same way, with or without an internal subset or an
    // external identifier.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        try {
            Document::parse(c.xml);
            ADD_FAILURE() << "parsed";
        } catch (const ParseError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(XmlTreeParse, DeepNestingStaysOffTheStack) {
    constexpr int depth = 200'000;
    std::string xml;
    // At this depth, one stack frame per level in parse or findall would risk exhausting the
    // stack.
    for (int i = 0; i < depth; ++i) xml += "<d>";
    xml += "<leaf>x</leaf>";
    for (int i = 0; i < depth; ++i) xml += "</d>";
    auto doc = Document::parse(xml);
    auto leaves = findall(doc.root(), ".//leaf");
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(*text(*leaves.front()), "x");
    // The outermost d is the root and is not its own descendant, so 200000 d elements give 199999
    // matches.
    EXPECT_EQ(findall(doc.root(), ".//d").size(), size_t{depth - 1});
}

TEST(XmlTreeParse, TreeMemoryIsBounded) {
    std::string many = "<r>";
    for (int i = 0; i < 10'000; ++i) many += "<c:v xmlns:c=\"urn:x\"/>";
    many += "</r>";
    std::string text = "<r>" + std::string(100'000, 'x') + "</r>";
    for (const std::string& xml : {many, text}) {
        // The third argument caps the tree's memory in bytes and the second is an empty encoding
        // table. 64 << 20 is 64 MiB, enough for both inputs, while 50000 is less than the 100000
        // text bytes alone.
        EXPECT_NO_THROW(Document::parse(xml, {}, 64 << 20));
        try {
            Document::parse(xml, {}, 50'000);
            ADD_FAILURE() << "parsed past the limit";
        } catch (const ParseError& e) {
            EXPECT_NE(std::string(e.what()).find("document too large"), std::string::npos) << e.what();
        }
    }
}

// The smallest limit the document parses under.
size_t least_limit(const std::string& xml) {
    // Binary search that keeps hi a passing limit and lo either 0 or a failing one, and stops when
    // they are adjacent. hi is then the least passing limit, provided passing never turns into
    // failing as the limit grows. It takes about 26 parses, since 64 << 20 is 2 to the 26th.
    size_t lo = 0, hi = 64 << 20;
    while (lo + 1 < hi) {
        size_t mid = lo + (hi - lo) / 2;
        try {
            Document::parse(xml, {}, mid);
            hi = mid;
        } catch (const ParseError&) {
            lo = mid;
        }
    }
    return hi;
}

TEST(XmlTreeParse, EachTextByteCountsOnceAndTheGatheringBufferByItsMost) {
    // 1000 texts of 100 bytes cost their 100'000 bytes and the reused buffer's 100 once, not twice each.
    std::string blank = "<r>", texts = "<r>";
    for (int i = 0; i < 1000; ++i) {
        blank += "<t/>";
        texts += "<t>" + std::string(100, 'x') + "</t>";
    }
    blank += "</r>";
    texts += "</r>";
    // Both documents hold the same 1000 t elements, so the difference of their least limits is
    // what the text alone costs.
    EXPECT_EQ(least_limit(texts) - least_limit(blank), size_t{100'000 + 100});
}

TEST(XmlTreeText, TextsAndValuesOfNeighboursKeepTheirOwnBytes) {
    // Each text ends where its element's first child starts; the child's values and texts follow
    // it in the document's storage and must not run into it. Long texts come in many pieces.
    std::string long_text;
    // Each repetition is seven input bytes that decode to three, so c's text spans 21000 bytes of
    // input and 9000 of output.
    for (int i = 0; i < 3000; ++i) long_text += "ab&amp;";
    std::string want_long;
    for (int i = 0; i < 3000; ++i) want_long += "ab&";
    auto doc = Document::parse("<r k=\"root\">top<a k=\"v&lt;1\" e=\"\">a-text<b k=\"v2\">b-text</b>tail</a>"
                               "<c k=\"v3\">" + long_text + "<d/></c><e>x</e></r>");
    const Element& r = doc.root();
    EXPECT_EQ(*text(r), "top");
    EXPECT_EQ(*get(r, "k"), "root");
    const Element* a = find(r, "./a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(*text(*a), "a-text");
    EXPECT_EQ(*get(*a, "k"), "v<1");
    ASSERT_NE(get(*a, "e"), nullptr);
    EXPECT_EQ(*get(*a, "e"), "");
    const Element* b = find(r, ".//b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(*text(*b), "b-text");
    EXPECT_EQ(*get(*b, "k"), "v2");
    const Element* c = find(r, "./c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(*text(*c), want_long);
    EXPECT_EQ(*get(*c, "k"), "v3");
    // d has no content, so its text is null rather than empty, while a's attribute e exists with
    // an empty value.
    EXPECT_EQ(text(*find(r, ".//d")), nullptr);
    EXPECT_EQ(*text(*find(r, "./e")), "x");
    // Every element below in document order, and only those below.
    std::vector<std::string> names;
    for (const Element* e : findall(r, ".//*")) names.emplace_back(e->local);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    std::vector<std::string> below_a;
    for (const Element* e : findall(*a, ".//*")) below_a.emplace_back(e->local);
    EXPECT_EQ(below_a, std::vector<std::string>{"b"});
}
