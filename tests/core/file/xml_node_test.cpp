/*
 * Checks the XmlNode building blocks, the XML parse error record, and the UTF-8 decoder that the
 * reader uses. Trees are compared through DumpXmlTree. Its one-line form shows every text piece
 * next to every child, so a single string states the whole tree, including the rule that a node
 * holds one more piece than children. The UTF-8 tests run tables of byte strings through
 * AppendXmlUtf8, in strict and in verbatim mode. Each case checks whether the input is accepted,
 * the UTF-16 units produced, and where the first bad sequence starts.
 */
#include "core/file/xml_node.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/common/error_record.h"
#include "core/file/xml_parse_error.h"
#include "core/file/xml_utf8.h"
#include "tests/core/file/xml_test_support.h"

namespace {

using namespace std::string_literals;

// Wraps a new child-less node in the unique_ptr that AppendXmlChild is passed; the pointer it
// returns is the node as held by the parent.
std::unique_ptr<XmlNode> Leaf(const char* name) { return std::make_unique<XmlNode>(name); }

// A fresh node already holds one empty text piece, so texts.size() == children.size() + 1 holds
// before any child is added.
TEST(XmlNodeTest, NewNodeHasOneEmptyPiece) {
    const XmlNode node("a");
    EXPECT_EQ(node.name, "a");
    ASSERT_EQ(node.texts.size(), 1u);
    EXPECT_TRUE(node.texts[0].empty());
    EXPECT_TRUE(node.children.empty());
    EXPECT_EQ(node.parent, nullptr);
}

TEST(XmlNodeTest, AppendXmlChildKeepsPiecesAroundChildren) {
    XmlNode parent("p");
    parent.texts[0] = u"0";
    // Passing texts.size() appends at the end: the parent gains the child and a new empty trailing
    // piece, which the next line fills.
    AppendXmlChild(&parent, parent.texts.size(), Leaf("a"));
    parent.texts.back() = u"1";
    AppendXmlChild(&parent, parent.texts.size(), Leaf("c"));
    parent.texts.back() = u"2";
    // The dump alternates piece and child: "0", a, "1", c, "2", with each leaf showing its own
    // single empty piece.
    EXPECT_EQ(DumpXmlTree(&parent), R"(p["0"a[""]"1"c[""]"2"])");

    // Inserting after piece 1: the new child sits between piece 1 and a new
    // empty piece, and the old piece 1's follower moves along.
    XmlNode* added = AppendXmlChild(&parent, 2, Leaf("b"));
    // The returned node has its parent link set to the node it was appended to.
    EXPECT_EQ(added->parent, &parent);
    EXPECT_EQ(added->name, "b");
    // Position 2 lands after piece "1": b goes there, a new empty piece follows b, and c with its
    // trailing "2" shifts one place along.
    EXPECT_EQ(DumpXmlTree(&parent), R"(p["0"a[""]"1"b[""]""c[""]"2"])");

    // Out-of-range positions are clamped rather than written past the end.
    AppendXmlChild(&parent, 0, Leaf("first"));
    // The clamping shows in the dump: 0 put first just after piece "0", as if it were 1, and 1000
    // puts last after the trailing "2", followed by a new empty piece.
    AppendXmlChild(&parent, 1000, Leaf("last"));
    EXPECT_EQ(DumpXmlTree(&parent), R"(p["0"first[""]""a[""]"1"b[""]""c[""]"2"last[""]""])");
}

// FindChild compares names case-sensitively and in full: "Name" is passed over, and neither the
// prefix "nam" nor the longer "names" matches "name".
TEST(XmlNodeTest, FindChildTakesTheFirstExactMatch) {
    XmlNode root("r");
    AppendXmlChild(&root, root.texts.size(), Leaf("Name"));
    XmlNode* first = AppendXmlChild(&root, root.texts.size(), Leaf("name"));
    first->texts[0] = u"first";
    AppendXmlChild(&root, root.texts.size(), Leaf("name"));
    // Of the two children named "name", the one added first is returned; the const overload gives
    // the same node.
    EXPECT_EQ(FindChild(&root, "name"), first);
    EXPECT_EQ(FindChild(static_cast<const XmlNode*>(&root), "name"), first);
    EXPECT_EQ(FindChild(&root, "nam"), nullptr);
    EXPECT_EQ(FindChild(&root, "names"), nullptr);
    // A null parent yields null, so lookups can be chained: a missed step returns null and the
    // next lookup passes it through.
    EXPECT_EQ(FindChild(static_cast<XmlNode*>(nullptr), "name"), nullptr);
    EXPECT_EQ(FindChild(FindChild(&root, "missing"), "name"), nullptr);
}

// DestroyXmlTree empties the node, freeing its children and grandchildren, but leaves the node
// itself, which here lives on the stack. Even the text pieces go, so an emptied node no longer
// keeps the one-more-piece rule.
TEST(XmlNodeTest, DestroyXmlTreeEmptiesButKeepsTheNode) {
    XmlNode root("r");
    root.attributes["k"] = u"v";
    XmlNode* child = AppendXmlChild(&root, root.texts.size(), Leaf("c"));
    AppendXmlChild(child, child->texts.size(), Leaf("g"));
    DestroyXmlTree(&root);
    EXPECT_TRUE(root.name.empty());
    EXPECT_TRUE(root.attributes.empty());
    EXPECT_TRUE(root.children.empty());
    EXPECT_TRUE(root.texts.empty());
    // Called with null, it must simply return.
    DestroyXmlTree(nullptr);
}

// MakeXmlParseError keeps the given call site and stores the line and column as named number
// fields, next to a $module string field.
TEST(XmlParseErrorTest, CarriesCodeSitePositionAndFields) {
    constexpr Common::ErrorLocation kSite =
        Common::MakeErrorLocation("core/network/storage/common/rest/utility", "ParseResponseBody", 185);
    const Common::Error error = MakeXmlParseError(kSite, 12, 34);
    ASSERT_TRUE(error.Failed());
    EXPECT_EQ(error.Code(), 0x3b0001u);
    EXPECT_EQ(error.Location().tag, kSite.tag);
    EXPECT_STREQ(error.Location().file, kSite.file);
    EXPECT_STREQ(error.Location().function, "ParseResponseBody");
    EXPECT_EQ(error.Location().line, 185u);
    // Field lookup is case-sensitive: "Line" finds nothing and reads as 0, as does the string
    // field $module when asked for as a number.
    EXPECT_EQ(error.GetNumber("line"), 12u);
    EXPECT_EQ(error.GetNumber("column"), 34u);
    EXPECT_EQ(error.GetNumber("Line"), 0u);
    EXPECT_EQ(error.GetNumber("$module"), 0u);
    // GetFieldNames joins the names with commas, here line, column and $module in that order.
    EXPECT_STREQ(error.GetFieldNames(), "line,column,$module");
    EXPECT_STREQ(error.GetString("$module"), Common::kModuleName);
    // Asking for a number field as a string gives null, in narrow and in wide form.
    EXPECT_EQ(error.GetString("line"), nullptr);
    EXPECT_EQ(error.GetWideString("line"), nullptr);
    // No catalogue is loaded in the tests, so the message is empty.
    EXPECT_TRUE(error.Message().empty());
}

// The copy first shares the record; attaching a cause to one of them must give it a record of its
// own that still carries the line and column, while the copy keeps no cause.
TEST(XmlParseErrorTest, SharedRecordIsClonedWithItsPositions) {
    Common::Error error = MakeXmlParseError(Common::MakeErrorLocation("core/x", "F", 1), 5, 6);
    const Common::Error copy = error;
    error.AttachCause(Common::Error(7, Common::MakeErrorLocation("core/x", "G", 2)));
    EXPECT_NE(error.Record(), copy.Record());
    EXPECT_EQ(error.GetNumber("line"), 5u);
    EXPECT_EQ(error.GetNumber("column"), 6u);
    EXPECT_EQ(error.Cause().Code(), 7u);
    EXPECT_TRUE(copy.Cause().Succeeded());
}

// One decoding case: the input bytes, whether AppendXmlUtf8 should accept them, the units it
// should leave in the output, and the offset of the first bad byte when it refuses.
struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
    std::u16string units;  // decoded before the bad sequence, if any
    std::size_t bad_offset;
};

template <std::size_t N>
void ExpectDecoding(const Utf8Case (&cases)[N], bool verbatim) {
    for (const Utf8Case& c : cases) {
        std::u16string out;
        // 99 matches no expected offset, so a refusal that leaves bad_offset unset is caught.
        std::size_t bad_offset = 99;
        // The return value tells whether all bytes decoded. The output keeps whatever was appended
        // before a refusal, so out must equal c.units either way.
        EXPECT_EQ(AppendXmlUtf8(out, c.bytes.data(), c.bytes.size(), &bad_offset, verbatim), c.valid) << c.name;
        EXPECT_EQ(out, c.units) << c.name;
        if (!c.valid) {
            EXPECT_EQ(bad_offset, c.bad_offset) << c.name;
        }
    }
}

// Strict mode takes tab, line feed, carriage return and DEL among the control bytes. It refuses
// the other controls, NUL, overlong forms, surrogates, U+FFFE and U+FFFF, values above U+10FFFF,
// stray continuation bytes and cut or broken sequences. Each refusal is reported at the first byte
// of the bad sequence, so "x" then an overlong form reports offset 1.
TEST(XmlUtf8Test, StrictDecodingTable) {
    const Utf8Case kCases[] = {
        {"ascii and the allowed controls", "a\t\n\r \x7F", true, u"a\t\n\r \x7F", 0},
        {"other control", "ab\x01", false, u"ab", 2},
        {"NUL", "a\0"s, false, u"a", 1},
        {"two bytes", "\xC2\x80\xDF\xBF", true, u"\u0080\u07FF", 0},
        {"overlong two bytes", "\xC1\xBF", false, u"", 0},
        {"overlong NUL", "\xC0\x80", false, u"", 0},
        {"three bytes", "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD", true,
         u"\u0800\uD7FF\uE000\uFFFD", 0},
        {"overlong three bytes", "x\xE0\x9F\xBF", false, u"x", 1},
        {"surrogate", "\xED\xA0\x80", false, u"", 0},
        {"U+FFFE", "\xEF\xBF\xBE", false, u"", 0},
        {"U+FFFF", "\xEF\xBF\xBF", false, u"", 0},
        {"U+FFEF is fine", "\xEF\xBE\xBF", true, u"\uFFBF", 0},
        {"four bytes", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true, u"\xD800\xDC00\xDBFF\xDFFF", 0},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", false, u"", 0},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, u"", 0},
        {"F5 lead", "\xF5\x80\x80\x80", false, u"", 0},
        {"cut sequence", "ab\xE2\x82", false, u"ab", 2},
        {"missing continuation", "\xC3" "a", false, u"", 0},
        {"lone continuation", "\x80", false, u"", 0},
    };
    ExpectDecoding(kCases, false);
}

// Verbatim decoding takes what a store's names may hold besides: the other
// control bytes and the two non-characters; nothing else changes.
TEST(XmlUtf8Test, VerbatimDecodingTable) {
    // Apart from the extra controls and the two non-characters, refusals match the strict table:
    // NUL, overlong forms, surrogates, cut sequences and values above U+10FFFF are still errors.
    const Utf8Case kCases[] = {
        {"control bytes", "a\x01\x08\x0B\x0C\x0E\x1F\t", true, u"a\x01\x08\x0B\x0C\x0E\x1F\t", 0},
        {"U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", true, u"\uFFFE\uFFFF", 0},
        {"NUL", "a\0"s, false, u"a", 1},
        {"overlong control byte", "\xC0\x81", false, u"", 0},
        {"surrogate", "x\xED\xA0\x80", false, u"x", 1},
        {"cut U+FFFF", "\xEF\xBF", false, u"", 0},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, u"", 0},
    };
    ExpectDecoding(kCases, true);
}

}  // namespace
