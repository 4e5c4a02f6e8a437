/*
 * Drives ParseXmlDocument and XmlTokenizer through tables of documents. Each document is read
 * whole and in small slices, so the outcome cannot depend on where reads split the bytes. Accepted
 * documents are compared as DumpXmlTree strings, refused ones by the line and column where reading
 * stopped. Further tests contrast the Standard and Verbatim text rules, and check the read sizes
 * asked of the input and failed reads. They also cover tokens split across 32768-byte blocks,
 * every truncation, the nesting limit, large trees and the raw token stream.
 */
#include "core/file/xml_document.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/file/xml_tokenizer.h"
#include "tests/core/file/memory_ifile.h"
#include "tests/core/file/xml_test_support.h"

namespace {

using namespace std::string_literals;

// Every document is read whole and in small pieces: the outcome must not
// depend on where reads split the bytes.
constexpr std::uint64_t kReadSizes[] = {0, 1, 2, 3, 7};

// tree is the expected DumpXmlTree output, and it must come out the same for every read size.
struct GoodCase {
    const char* name;
    std::string document;
    std::string tree;
};

// Under the standard rules, "<a>  two   words  </a>" loses the blanks at both ends and folds the
// inner run, giving "two words". A blank run between two children stays as one space, but one
// right after a start tag or right before an end tag goes. Comments and instructions join the
// words around them without adding a space. CDATA keeps its spaces and turns CR LF into a line
// feed. xml:space="preserve" keeps content as sent in the element, its children and the piece
// after it.
TEST(XmlTextTest, GoodDocuments) {
    const GoodCase kCases[] = {
        {"empty element", "<a/>", R"(a[""])"},
        {"start and end tag", "<a></a>", R"(a[""])"},
        {"words fold their whitespace", "<a>  two   words  </a>", R"(a["two words"])"},
        {"tabs, returns and line feeds fold too", "<a>\tx\r\n\ty\t</a>", R"(a["x y"])"},
        {"spaces around empty children", "<a> <b/> <c/> </a>", R"(a[""b[""]" "c[""]""])"},
        {"text and children interleave", "<a>x<b>y</b>z</a>", R"(a["x"b["y"]"z"])"},
        {"space before and after a child", "<a>x <b/> y</a>", R"(a["x "b[""]" y"])"},
        {"trailing space before an end tag goes", "<a><b>t </b> </a>", R"(a[""b["t"]""])"},
        {"comment joins words", "<a>x<!--c-->y</a>", R"(a["xy"])"},
        {"space before a comment", "<a>x <!--c-->y</a>", R"(a["x y"])"},
        {"space after a comment", "<a>x<!--c--> y</a>", R"(a["x y"])"},
        {"comment with dashes", "<a><!-- a - b -- c --->x</a>", R"(a["x"])"},
        {"instruction inside", "<a>x<?pi some ? data?>y</a>", R"(a["xy"])"},
        {"cdata keeps spaces and drops returns", "<a><![CDATA[ p\r\n q ]]></a>",
         R"(a[" p\n q "])"},
        {"cdata brackets", "<a><![CDATA[a]b]]c]]]></a>", R"(a["a]b]]c]"])"},
        {"cdata markup is text", "<a><![CDATA[<b>&amp;</b>]]></a>", R"(a["<b>&amp;</b>"])"},
        {"empty cdata", "<a><![CDATA[]]></a>", R"(a[""])"},
        {"cdata between words", "<a>x <![CDATA[y]]> z</a>", R"(a["x y z"])"},
        {"cdata tab", "<a><![CDATA[\t]]></a>", R"(a["\t"])"},
        {"predefined entities", "<a>&amp;&lt;&gt;&quot;&apos;</a>", R"(a["&<>\"'"])"},
        {"entity between words", "<a>x &amp; y</a>", R"(a["x & y"])"},
        {"numeric references", "<a>&#65;&#x42;&#x6a;&#x6A;&#0065;</a>", R"(a["ABjjA"])"},
        {"reference above U+FFFF", "<a>&#x1F600;</a>", R"(a["\uD83D\uDE00"])"},
        {"last code point", "<a>&#1114111;&#x10FFFF;</a>", R"(a["\uDBFF\uDFFF\uDBFF\uDFFF"])"},
        {"zero and lone surrogate references", "<a>&#0;&#xD800;</a>", R"(a["\u0000\uD800"])"},
        {"UTF-8 text", "<a>caf\xC3\xA9 \xE2\x82\xAC \xEF\xBF\xBD</a>",
         R"(a["caf\u00E9 \u20AC \uFFFD"])"},
        {"four-byte UTF-8", "<a>\xF0\x9F\x98\x80</a>", R"(a["\uD83D\uDE00"])"},
        {"greater-than in text", "<a>x>y]]>z</a>", R"(a["x>y]]>z"])"},
        {"attributes", "<a b=\"1\" c = 'two  words' d=\" x \"/>",
         R"(a{b="1",c="two words",d="x"}[""])"},
        {"attributes ordered by name", "<a z=\"1\" y=\"2\" Z=\"3\"/>", R"(a{Z="3",y="2",z="1"}[""])"},
        {"attribute value whitespace", "<a b=\"\tx\ny\r\"/>", R"(a{b="x y"}[""])"},
        {"attribute references", "<a b=\"x &lt; y\" c=' &amp; ' d=\"&#x41;\"/>",
         R"(a{b="x < y",c="&",d="A"}[""])"},
        {"quotes of the other kind", "<a b=\"it's\" c='say \"hi\"'/>",
         R"(a{b="it's",c="say \"hi\""}[""])"},
        {"no space between attributes", "<a b=\"1\"c=\"2\"/>", R"(a{b="1",c="2"}[""])"},
        {"empty attribute value", "<a b=\"\"/>", R"(a{b=""}[""])"},
        {"name characters", "<ns:a-b.c_1 x:y='1' _z='2'/>", R"(ns:a-b.c_1{_z="2",x:y="1"}[""])"},
        {"end tag with a space", "<a></a >", R"(a[""])"},
        {"end tag with a line feed", "<a><b></b\n></a>", R"(a[""b[""]""])"},
        {"byte order mark", "\xEF\xBB\xBF<a>x</a>", R"(a["x"])"},
        {"declaration naming another encoding",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>\xC3\xA4</a>", R"(a["\u00E4"])"},
        {"document type without subset", "<!DOCTYPE a SYSTEM \"a.dtd\">\n<a/>", R"(a[""])"},
        {"document type with a line feed", "<!DOCTYPE\na>\n<a/>", R"(a[""])"},
        {"misc around the root", "<!-- c --><?pi x?>\n<a/>\n<!-- d -->\n<?e?>\n\t ", R"(a[""])"},
        {"unterminated comment after the root ends the input", "<a/><!-- c", R"(a[""])"},
        {"preserve keeps whitespace, children inherit, siblings do not",
         "<r><p xml:space=\"preserve\">  x  <c> y </c></p><q> z </q></r>",
         R"(r[""p{xml:space="preserve"}["  x  "c[" y "]""]""q["z"]""])"},
        {"preserve keeps carriage returns", "<a xml:space=\"preserve\">\r\n</a>",
         R"(a{xml:space="preserve"}["\r\n"])"},
        {"preserve also reaches the token after the element",
         "<r><p xml:space='preserve'/>  <q/></r>", R"(r[""p{xml:space="preserve"}[""]"  "q[""]""])"},
        {"whitespace after a preserving document element",
         "<a xml:space=\"preserve\"> x </a>\r\n \t<!-- c -->\n", R"(a{xml:space="preserve"}[" x "])"},
        {"whitespace after an empty preserving document element",
         "<a xml:space='preserve'/>\n", R"(a{xml:space="preserve"}[""])"},
        {"a configuration file that preserves and ends in a line feed",
         "<?xml version=\"1.0\"?>\n<s xml:space=\"preserve\">\n <b>x</b>\n</s>\n",
         R"(s{xml:space="preserve"}["\n "b["x"]"\n"])"},
        {"other xml:space values change nothing", "<a xml:space=\"default\"> x </a>",
         R"(a{xml:space="default"}["x"])"},
        {"preserve does not touch attribute values",
         "<a xml:space=\"preserve\" b=\" x  y \"> </a>",
         R"(a{b="x y",xml:space="preserve"}[" "])"},
    };
    for (const GoodCase& c : kCases) {
        for (const std::uint64_t read_size : kReadSizes) {
            const XmlParseOutcome outcome = ParseXmlBytes(c.document, read_size);
            // The message carries where reading stopped, so a wrong refusal shows the place the
            // reader gave up.
            EXPECT_TRUE(outcome.parsed) << c.name << ", read size " << read_size << " stopped at "
                                        << outcome.line << ":" << outcome.column;
            EXPECT_EQ(outcome.tree, c.tree) << c.name << ", read size " << read_size;
        }
    }
}

// line and column start at 1 and give the place where the reader stopped.
struct BadCase {
    const char* name;
    std::string document;
    std::uint32_t line;
    std::uint32_t column;
};

// Each document is refused under the rules, reported where it stops.
template <std::size_t N>
void ExpectRefusedWhereReadingStops(const BadCase (&cases)[N], XmlTextRules rules) {
    // Each case is read with every slice size and must be refused at the same line and column
    // every time.
    for (const BadCase& c : cases) {
        for (const std::uint64_t read_size : kReadSizes) {
            const XmlParseOutcome outcome = ParseXmlBytes(c.document, read_size, rules);
            EXPECT_FALSE(outcome.parsed) << c.name << ", read size " << read_size;
            EXPECT_EQ(outcome.line, c.line) << c.name << ", read size " << read_size;
            EXPECT_EQ(outcome.column, c.column) << c.name << ", read size " << read_size;
        }
    }
}

// Positions advance per character: a tab moves the column to one past the next multiple of eight,
// and a carriage return counts as a column, not a line break. Thus "\t<a>\x01" puts the tab at 1,
// jumps to 9, spans "<a>" over 9 to 11 and stops at 12. A byte order mark counts as three columns.
// Empty input stops at 1:1.
TEST(XmlTextTest, BadDocumentsReportWhereReadingStopped) {
    const BadCase kCases[] = {
        {"empty input", "", 1, 1},
        {"only whitespace", " \n  ", 2, 3},
        {"only a comment", "<!-- c -->", 1, 11},
        {"unclosed root", "<a>", 1, 4},
        {"unclosed root with text", "<a>text", 1, 8},
        {"end tag without its >", "<a>x</a", 1, 8},
        {"text after the root", "<a/>x", 1, 5},
        {"text before the root", "x<a/>", 1, 1},
        {"second root", "<a/><b/>", 1, 5},
        {"control byte after the root", "<a>x</a>\x01", 1, 9},
        {"text after a preserving root", "<a xml:space='preserve'/> x", 1, 27},
        {"attribute twice", "<a x=\"1\" x=\"2\"/>", 1, 10},
        {"attribute without value", "<a x/>", 1, 5},
        {"attribute with unquoted value", "<a x=1/>", 1, 5},
        {"attribute with = only", "<a x= >", 1, 5},
        {"less-than in a value", "<a b='x</a>", 1, 8},
        {"value running to the end", "<a b='x", 1, 8},
        {"slash without >", "<a/ >", 1, 3},
        {"stray character in a tag", "<a ?>", 1, 4},
        {"less-than and a space", "<a>< b/></a>", 1, 4},
        {"end tag without name", "<a></ a>", 1, 4},
        {"end tag with attribute", "<a></a x='1'>", 1, 8},
        {"end tag of another case", "<a></A>", 1, 4},
        {"end tag of another element", "<a><b></a></b>", 1, 7},
        {"internal subset", "<!DOCTYPE a [<!ELEMENT a ANY>]><a/>", 1, 13},
        {"DOCTYPE without whitespace", "<!DOCTYPEa><a/>", 1, 1},
        {"unknown declaration", "<!ELEMENT a><a/>", 1, 1},
        {"comment without second dash", "<a><!-x--></a>", 1, 4},
        {"cdata keyword misspelt", "<a><![CDATX[x]]></a>", 1, 4},
        {"control byte in a comment", "<a><!-- x \x01 --></a>", 1, 11},
        {"unterminated comment", "<a><!-- unterminated", 1, 21},
        {"unterminated cdata", "<a><![CDATA[x</a>", 1, 18},
        {"control byte in cdata", "<a><![CDATA[x\x02]]></a>", 1, 14},
        {"control byte in an instruction", "<a><?pi \x01?></a>", 1, 9},
        {"NUL in content", "<a>\0</a>"s, 1, 4},
        {"NUL in a value", "<a b='\0'/>"s, 1, 7},
        {"overlong NUL", "<a>\xC0\x80</a>", 1, 4},
        {"surrogate in UTF-8 after two letters", "<a>xy\xED\xA0\x80</a>", 1, 6},
        {"U+FFFE", "<a>\xEF\xBF\xBE</a>", 1, 4},
        {"lone continuation byte", "<a>ab\x80</a>", 1, 6},
        {"bad UTF-8 in a value", "<a b='ok \xFF'/>", 1, 10},
        {"bad UTF-8 in cdata", "<a><![CDATA[\xF5\x80\x80\x80]]></a>", 1, 13},
        {"upper-case X reference", "<a>&#X41;</a>", 1, 4},
        {"hex reference without digits", "<a>&#x;</a>", 1, 4},
        {"decimal reference without digits", "<a>&#;</a>", 1, 4},
        {"undefined entity", "<a>&foo;</a>", 1, 4},
        {"entity without semicolon", "<a>&amp</a>", 1, 4},
        {"reference above the last code point", "<a>&#1114112;</a>", 1, 4},
        {"very long reference", "<a>&#99999999999999999999999;</a>", 1, 4},
        {"tab moves to the next multiple of eight", "\t<a>\x01</a>", 1, 12},
        {"tab after text", "<a>\tx\t\x01</a>", 1, 17},
        {"lines counted", "<a>\n  <b>\n\x01</b></a>", 3, 1},
        {"carriage return is a column", "<a>\r\n\r\x01</a>", 2, 2},
        {"byte order mark counts three columns", "\xEF\xBB\xBF\x01", 1, 4},
        {"second byte order mark is text", "\xEF\xBB\xBF\xEF\xBB\xBF<a/>", 1, 4},
        {"short magic is text", "BXM", 1, 1},
    };
    ExpectRefusedWhereReadingStops(kCases, XmlTextRules::Standard);
}

// One document read under both rules; a null standard tree means the standard rules must refuse
// it, while the verbatim rules must always accept it.
struct RulesCase {
    const char* name;
    std::string document;
    const char* standard;  // the tree under the standard rules; null: refused
    const char* verbatim;  // the tree under the verbatim rules
};

// The verbatim rules leave element content as sent, where the standard ones
// fold whitespace and refuse what XML does not allow; both read everything
// else alike.
TEST(XmlTextTest, VerbatimRulesKeepElementContentAsSent) {
    // "<n> x </n>" gives "x" under the standard rules but " x " under the verbatim ones. Attribute
    // values fold under both, and CDATA and the whitespace around the document element are read
    // alike.
    const RulesCase kCases[] = {
        {"two blanks inside", "<n>a  b</n>", R"(n["a b"])", R"(n["a  b"])"},
        {"leading and trailing blanks", "<n> x </n>", R"(n["x"])", R"(n[" x "])"},
        {"only blanks", "<n>  </n>", R"(n[""])", R"(n["  "])"},
        {"one trailing blank", "<n>zz </n>", R"(n["zz"])", R"(n["zz "])"},
        {"tab, carriage return, line feed", "<n>t\tb c\rx l\nx\r\n</n>", R"(n["t b c x l x"])",
         R"(n["t\tb c\rx l\nx\r\n"])"},
        {"whitespace between children", "<r>\n <o><n>x</n></o>\n</r>", R"(r[""o[""n["x"]""]""])",
         R"(r["\n "o[""n["x"]""]"\n"])"},
        {"control bytes", "<n>c\x01\x08\x0B\x0C\x0E\x1F</n>", nullptr,
         R"(n["c\u0001\u0008\u000B\u000C\u000E\u001F"])"},
        {"a control byte first, then a blank", "<n>\x7F\x01 x</n>", nullptr, R"(n["\u007F\u0001 x"])"},
        {"U+FFFE and U+FFFF", "<n>x\xEF\xBF\xBE\xEF\xBF\xBF</n>", nullptr, R"(n["x\uFFFE\uFFFF"])"},
        {"U+FFFD and U+10FFFF stay as they were", "<n>\xEF\xBF\xBD\xF4\x8F\xBF\xBF</n>",
         R"(n["\uFFFD\uDBFF\uDFFF"])", R"(n["\uFFFD\uDBFF\uDFFF"])"},
        {"references and blanks", "<n> a &amp;  &lt; </n>", R"(n["a & <"])", R"(n[" a &  < "])"},
        {"attribute values fold in both", "<n a=' x  y '> </n>", R"(n{a="x y"}[""])", R"(n{a="x y"}[" "])"},
        {"control bytes and U+FFFE in an attribute value", "<s n='d\x01\x1F/\xEF\xBF\xBE'/>", nullptr,
         R"(s{n="d\u0001\u001F/\uFFFE"}[""])"},
        {"cdata in both alike", "<n><![CDATA[ p\r\n ]]></n>", R"(n[" p\n "])", R"(n[" p\n "])"},
        {"whitespace around the document element", "\n <n>x</n>\r\n ", R"(n["x"])", R"(n["x"])"},
        {"xml:space=default changes nothing", "<n xml:space='default'> x </n>",
         R"(n{xml:space="default"}["x"])", R"(n{xml:space="default"}[" x "])"},
    };
    for (const RulesCase& c : kCases) {
        for (const std::uint64_t read_size : kReadSizes) {
            const XmlParseOutcome standard = ParseXmlBytes(c.document, read_size, XmlTextRules::Standard);
            // When the standard rules must refuse, only the refusal is checked and no tree is
            // compared.
            EXPECT_EQ(standard.parsed, c.standard != nullptr) << c.name << ", read size " << read_size;
            if (c.standard != nullptr) {
                EXPECT_EQ(standard.tree, c.standard) << c.name << ", read size " << read_size;
            }
            const XmlParseOutcome verbatim = ParseXmlBytes(c.document, read_size, XmlTextRules::Verbatim);
            // The verbatim rules must accept every case here, so a refusal prints where they
            // stopped.
            EXPECT_TRUE(verbatim.parsed) << c.name << ", read size " << read_size << " stopped at " << verbatim.line
                                         << ":" << verbatim.column;
            EXPECT_EQ(verbatim.tree, c.verbatim) << c.name << ", read size " << read_size;
        }
    }
}

// NUL, broken UTF-8, and the wider characters anywhere but in element
// content and attribute values stay errors under the verbatim rules,
// reported where they are.
TEST(XmlTextTest, VerbatimRulesRefuseWhatIsNotElementContent) {
    // Even under verbatim rules, NUL, broken UTF-8, surrogates and cut sequences are refused in
    // content. Control bytes and U+FFFF are refused in tags, comments, instructions, CDATA, and
    // before or after the document element.
    const BadCase kCases[] = {
        {"NUL in content", "<n>a\0b</n>"s, 1, 5},
        {"NUL after a control byte", "<n>\x01\0</n>"s, 1, 5},
        {"lone continuation byte", "<n>ab\x80</n>", 1, 6},
        {"overlong form of a control byte", "<n>\xC0\x81</n>", 1, 4},
        {"surrogate", "<n>x\xED\xA0\x80</n>", 1, 5},
        {"U+FFFE cut short", "<n>\xEF\xBF</n>", 1, 4},
        {"NUL in an attribute value", "<n a='\0'/>"s, 1, 7},
        {"overlong form in an attribute value", "<n a='\xC0\x81'/>", 1, 7},
        {"control byte in a tag", "<n \x01/>", 1, 4},
        {"control byte before the document element", "\x01<n/>", 1, 1},
        {"control byte after the document element", "<n>x</n>\n\x01", 2, 1},
        {"U+FFFF after the document element", "<n/>\xEF\xBF\xBF", 1, 5},
        {"control byte in a comment", "<n><!--\x01--></n>", 1, 8},
        {"control byte in an instruction", "<n><?p \x01?></n>", 1, 8},
        {"control byte in cdata", "<n><![CDATA[\x01]]></n>", 1, 13},
    };
    ExpectRefusedWhereReadingStops(kCases, XmlTextRules::Verbatim);
    // Each of these documents must also be refused under the standard rules; that check uses whole
    // reads only.
    for (const BadCase& c : kCases) EXPECT_FALSE(ParseXmlBytes(c.document).parsed) << c.name << ", standard rules";
}

// ParseXmlDocument drops the tree it is handed before reading, so an empty input that builds
// nothing leaves root null rather than the old tree.
TEST(XmlTextTest, OldTreeIsReplacedBeforeReading) {
    MemoryIFile input("");
    auto root = std::make_unique<XmlNode>("old");
    root->children.push_back(std::make_unique<XmlNode>("child"));
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    EXPECT_FALSE(ParseXmlDocument(root, input, line, column));
    EXPECT_EQ(root, nullptr);
}

// On failure the partly built tree stays with the caller: the unclosed b keeps its text, and a's
// trailing piece exists but is empty, so the dump is not "<broken>".
TEST(XmlTextTest, FailedTreeIsLeftForTheCaller) {
    const XmlParseOutcome outcome = ParseXmlBytes("<a>x<b>y</a>");
    EXPECT_FALSE(outcome.parsed);
    EXPECT_EQ(outcome.tree, R"(a["x"b["y"]""])");
}

// The document is 3 + 50000 + 4 = 50007 bytes long. The failure offsets cover the first byte,
// inside the start tag, deep in the text, and the final > at 50006.
TEST(XmlTextTest, ReadErrorFailsTheParseAndStaysOnTheInput) {
    const std::string document = "<a>" + std::string(50000, 'x') + "</a>";
    for (const std::uint64_t fail_at : {0ull, 2ull, 40000ull, 50006ull}) {
        MemoryIFile input(document);
        input.FailAt(fail_at);
        std::unique_ptr<XmlNode> root;
        std::uint32_t line = 0;
        std::uint32_t column = 0;
        EXPECT_FALSE(ParseXmlDocument(root, input, line, column)) << fail_at;
        // The input's own last error must still be ReadFailed after the failed parse.
        EXPECT_EQ(input.last_error().Code(), Common::FileErrorCode::ReadFailed) << fail_at;
    }
}

// The first read asks for only 4 bytes, the length of the binary magic; every later read asks for
// a full 32768-byte block.
TEST(XmlTextTest, FirstReadAsksForFourBytesThenBlocks) {
    MemoryIFile input("<a>" + std::string(70000, 'x') + "</a>");
    std::unique_ptr<XmlNode> root;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    ASSERT_TRUE(ParseXmlDocument(root, input, line, column));
    ASSERT_GE(input.requests().size(), 2u);
    EXPECT_EQ(input.requests()[0], 4u);
    for (std::size_t i = 1; i < input.requests().size(); ++i) {
        EXPECT_EQ(input.requests()[i], 32768u);
    }
    // 70000 x characters arrive over several block reads, yet land whole in the root's single text
    // piece.
    EXPECT_EQ(root->texts[0].size(), 70000u);
}

// Once the first four bytes are the binary magic, the tokenizer reads no further: the input stays
// at position 4 for any slice size, and the text position stays at 1:1.
TEST(XmlTextTest, BinaryMagicTakesNothingMoreFromTheInput) {
    for (const std::uint64_t read_size : kReadSizes) {
        MemoryIFile input("BXML\x02\x00more"s, read_size);
        XmlTokenizer tokenizer(input);
        EXPECT_EQ(tokenizer.kind(), XmlTokenKind::BinaryMagic);
        EXPECT_EQ(input.position(), 4u) << read_size;
        EXPECT_EQ(tokenizer.line(), 1u);
        EXPECT_EQ(tokenizer.column(), 1u);
    }
}

TEST(XmlTextTest, PositionsStayRightAcrossBlocks) {
    // The error lies well past two blocks, after many lines and a long line,
    // so that dropping consumed bytes must not lose count.
    std::string document = "<a>";
    for (int i = 0; i < 30000; ++i) document += "x\n";
    document += std::string(40000, 'y') + " \x01</a>";
    for (const std::uint64_t read_size : {0ull, 1ull, 4095ull}) {
        const XmlParseOutcome outcome = ParseXmlBytes(document, read_size);
        EXPECT_FALSE(outcome.parsed);
        EXPECT_EQ(outcome.line, 30001u) << read_size;
        EXPECT_EQ(outcome.column, 40002u) << read_size;
    }
}

TEST(XmlTextTest, TokensAcrossBlockBoundaries) {
    // Names, values, references and UTF-8 sequences that straddle the
    // boundaries of 32768-byte blocks at every offset near them.
    for (std::size_t pad = 32740; pad < 32780; ++pad) {
        // The tag's '<' sits at offset 3 + pad, from 32743 to 32782. So the first 32768-byte
        // boundary falls anywhere from 25 bytes into the tag to 14 bytes before it.
        const std::string document = "<a>" + std::string(pad, ' ') +
                                     "<long-element-name attribute='v\xC3\xA4lue &amp;'>"
                                     "\xF0\x9F\x98\x80&#x1F600;</long-element-name></a>";
        // A whole read here; the block boundaries come from the reader's own 32768-byte requests.
        const XmlParseOutcome outcome = ParseXmlBytes(document);
        ASSERT_TRUE(outcome.parsed) << pad;
        EXPECT_EQ(outcome.tree,
                  R"(a[""long-element-name{attribute="v\u00E4lue &"}["\uD83D\uDE00\uD83D\uDE00"]""])")
            << pad;
    }
}

// Every proper prefix, down to the empty one, must be refused with a position of at least 1:1. The
// full document is checked first, so each refusal comes from the cut alone.
TEST(XmlTextTest, EveryTruncationFails) {
    const std::string document =
        "\xEF\xBB\xBF<?xml version='1.0'?><!DOCTYPE r><r a='1' b=\"x &amp; y\">\n"
        "  <c>t&#x1F600;\xC3\xA9</c> <!-- note --><d xml:space='preserve'> k </d>"
        "<![CDATA[ raw ]]></r>";
    ASSERT_TRUE(ParseXmlBytes(document).parsed);
    for (std::size_t length = 0; length < document.size(); ++length) {
        const XmlParseOutcome outcome = ParseXmlBytes(document.substr(0, length));
        EXPECT_FALSE(outcome.parsed) << length;
        EXPECT_GE(outcome.line, 1u);
        EXPECT_GE(outcome.column, 1u);
    }
}

// depth opening <e> tags followed by as many closing ones: a chain of single children.
std::string Nested(std::size_t depth) {
    std::string document;
    for (std::size_t i = 0; i < depth; ++i) document += "<e>";
    for (std::size_t i = 0; i < depth; ++i) document += "</e>";
    return document;
}

TEST(XmlTextTest, NestingIsBounded) {
    // A chain exactly kMaxXmlDepth deep is still accepted.
    const XmlParseOutcome deepest = ParseXmlBytes(Nested(kMaxXmlDepth));
    EXPECT_TRUE(deepest.parsed);

    const XmlParseOutcome too_deep = ParseXmlBytes(Nested(kMaxXmlDepth + 1));
    EXPECT_FALSE(too_deep.parsed);
    EXPECT_EQ(too_deep.line, 1u);
    // Each "<e>" takes three columns, so the first tag past the limit starts at column 3 *
    // kMaxXmlDepth + 1, where reading stops.
    EXPECT_EQ(too_deep.column, 3 * kMaxXmlDepth + 1);

    // Far deeper input stops at the same place, without recursing further.
    const XmlParseOutcome hostile = ParseXmlBytes(Nested(100000));
    EXPECT_FALSE(hostile.parsed);
    // The same stop column for 100000 levels shows the reader gives up at the limit instead of
    // reading on.
    EXPECT_EQ(hostile.column, 3 * kMaxXmlDepth + 1);
}

TEST(XmlTextTest, ManyChildrenAndAttributes) {
    std::string document = "<a";
    // 1000 attributes n0 to n999, each valued with its own number, all distinct so none is refused
    // as a duplicate.
    for (int i = 0; i < 1000; ++i) document += " n" + std::to_string(i) + "='" + std::to_string(i) + "'";
    document += ">";
    // 20000 children, each holding its number as text and followed by one blank.
    for (int i = 0; i < 20000; ++i) document += "<c>" + std::to_string(i) + "</c> ";
    document += "</a>";
    MemoryIFile input(document);
    std::unique_ptr<XmlNode> root;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    ASSERT_TRUE(ParseXmlDocument(root, input, line, column));
    EXPECT_EQ(root->attributes.size(), 1000u);
    ASSERT_EQ(root->children.size(), 20000u);
    ASSERT_EQ(root->texts.size(), 20001u);
    EXPECT_EQ(root->children[12345]->texts[0], u"12345");
    // A blank between two children stays as one space, but the blank before </a> is dropped,
    // leaving the last piece empty.
    EXPECT_EQ(root->texts[1], u" ");
    EXPECT_EQ(root->texts[20000], u"");
}

TEST(XmlTextTest, TokenStream) {
    MemoryIFile input("<a b = 'x'>t<![CDATA[c]]></a>");
    XmlTokenizer tokenizer(input);
    struct Expected {
        XmlTokenKind kind;
        const char* name;
        std::u16string text;
    };
    // An attribute value arrives as ValueStart then a Text token, and a start or end tag closes
    // with TagEnd. Character data and CDATA come as separate Text tokens, an empty Text precedes
    // the end tag, and End repeats once the input is used up.
    const Expected kTokens[] = {
        {XmlTokenKind::StartTag, "a", u""},      {XmlTokenKind::AttributeName, "b", u""},
        {XmlTokenKind::ValueStart, "", u""},     {XmlTokenKind::Text, "", u"x"},
        {XmlTokenKind::TagEnd, "", u""},         {XmlTokenKind::Text, "", u"t"},
        {XmlTokenKind::Text, "", u"c"},          {XmlTokenKind::Text, "", u""},
        {XmlTokenKind::EndTag, "a", u""},        {XmlTokenKind::TagEnd, "", u""},
        {XmlTokenKind::End, "", u""},            {XmlTokenKind::End, "", u""},
    };
    // name() is compared only for tag and attribute tokens and text() only for Text, since the
    // other kinds carry neither.
    for (std::size_t i = 0; i < sizeof(kTokens) / sizeof(kTokens[0]); ++i) {
        EXPECT_EQ(tokenizer.kind(), kTokens[i].kind) << i;
        if (kTokens[i].kind == XmlTokenKind::StartTag || kTokens[i].kind == XmlTokenKind::EndTag ||
            kTokens[i].kind == XmlTokenKind::AttributeName) {
            EXPECT_EQ(tokenizer.name(), kTokens[i].name) << i;
        }
        if (kTokens[i].kind == XmlTokenKind::Text) {
            EXPECT_EQ(tokenizer.text(), kTokens[i].text) << i;
        }
        // Next is called after the first End too, and the token that follows must still be End.
        tokenizer.Next();
    }
}

}  // namespace
