/*
 * Tests the binary XML reader, whose input is "BXML", a format byte (1 for the older form, 2 for
 * the newer) and then the element tree, built here by BinaryXmlEncoder or EncodeBinaryXml from
 * TestXmlElement values. Good documents go through ParseXmlBytes and are compared with a one-line
 * dump of the tree. Bad, cut or failing inputs go through ParseXmlDocument over a MemoryIFile,
 * whose last error shows why reading stopped. DecodeBinaryXml is also driven directly with a sink
 * that records each event, to show the order of calls a reader receives, failures included. Limits
 * on nesting depth and name length are checked at their edges.
 */
#include "core/file/xml_reader_binary.h"
#include "core/file/xml_reader_core.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/common/text_conversion.h"
#include "core/file/xml_document.h"
#include "core/file/xml_reader_interface.h"
#include "tests/core/file/binary_xml_encoder.h"
#include "tests/core/file/memory_ifile.h"
#include "tests/core/file/xml_test_support.h"

namespace {

using namespace std::string_literals;

// Kept at namespace scope because NameId takes its address: given a name pointer, the id gets that
// name, and given nullptr, the id refers back to it, as the expected trees show.
const std::string kNameA = "a";

// The format byte values: 1 for the older form, 2 for the newer.
constexpr std::uint8_t kForms[] = {1, 2};

// A document that uses every part of both forms: attributes, a repeated
// name, text pieces around children, nesting and non-ASCII text.
TestXmlElement RichElement() {
    // Fields are name, attributes, text pieces and children; each element has one more text piece
    // than children, the pieces falling before, between and after them, so middle has three pieces
    // for its two children.
    TestXmlElement leaf{"leaf", {{"id", "7"}}, {"caf\xC3\xA9"}, {}};
    TestXmlElement middle{"item", {{"id", "1"}, {"kind", "x"}}, {"a", "b", "c"}, {leaf, leaf}};
    return TestXmlElement{"list", {{"version", "2"}}, {"", " ", ""}, {middle, leaf}};
}

constexpr char kRichTree[] =
    R"(list{version="2"}[""item{id="1",kind="x"}["a"leaf{id="7"}["caf\u00E9"]"b")"
    R"(leaf{id="7"}["caf\u00E9"]"c"]" "leaf{id="7"}["caf\u00E9"]""])";

struct BinaryCase {
    std::string name;
    std::string document;
    std::string tree;
};

TEST(XmlBinaryTest, GoodDocuments) {
    std::vector<BinaryCase> cases;
    for (const std::uint8_t form : kForms) {
        const std::string suffix = form == 1 ? " (older form)" : " (newer form)";
        cases.push_back({"element without content" + suffix,
                         EncodeBinaryXml(form, {"a", {}, {""}, {}}), R"(a[""])"});
        cases.push_back({"rich document" + suffix, EncodeBinaryXml(form, RichElement()), kRichTree});
        cases.push_back({"repeated attribute keeps its first value" + suffix,
                         EncodeBinaryXml(form, {"a", {{"k", "1"}, {"k", "2"}}, {""}, {}}),
                         R"(a{k="1"}[""])"});
        // The \xFF byte stays as it is in the name but becomes U+FFFD in the text.
        cases.push_back({"names are bytes, text is converted leniently" + suffix,
                         EncodeBinaryXml(form, {"a b\xFF", {}, {"x\xFFy"}, {}}),
                         "a b\xFF" R"(["x\uFFFDy"])"});
        cases.push_back({"three text pieces and two children" + suffix,
                         EncodeBinaryXml(form, {"a", {}, {"1", "2", "3"},
                                                {{"b", {}, {""}, {}}, {"c", {}, {""}, {}}}}),
                         R"(a["1"b[""]"2"c[""]"3"])"});
    }
    // Ids are remembered across the document, whatever their order.
    cases.push_back({"older form: id 0 is an ordinary name",
                     BinaryXmlEncoder(1)
                         .NameId(0, &kNameA).Byte(1).NameId(0, nullptr).String("v")
                         .Varint(2).String("x").NameId(0, nullptr).Byte(0).Varint(1).String("")
                         .String("y").bytes(),
                     R"(a{a="v"}["x"a[""]"y"])"});
    // A run with its raw flag set yields no text, so the element still shows one empty piece.
    cases.push_back({"newer form: a raw run is no text",
                     BinaryXmlEncoder(2).Name("a").EndList().Run("raw\0bytes"s, true).EndList().bytes(),
                     R"(a[""])"});
    // Between the two children, the raw run stands where a text piece goes and dumps as an empty
    // one.
    cases.push_back({"newer form: raw run between children",
                     BinaryXmlEncoder(2)
                         .Name("a").EndList().Run("x", false)
                         .Element({"b", {}, {""}, {}}).Run("\x01\x02", true)
                         .Element({"b", {}, {"t"}, {}}).Run("z", false).EndList().bytes(),
                     R"(a["x"b[""]""b["t"]"z"])"});
    // (2 << 1) | 1 is 5, which is length 2 in the upper bits with the raw bit set; the attribute
    // still reads as the text v1.
    cases.push_back({"newer form: a value's raw bit is not looked at",
                     BinaryXmlEncoder(2)
                         .Name("a").Name("k").Varint((2 << 1) | 1).Bytes("v1").EndList()
                         .Run("", false).EndList().bytes(),
                     R"(a{k="v1"}[""])"});
    // 0xFFFFFFFF needs five seven-bit groups, the most a varint may take.
    cases.push_back({"largest id in five bytes",
                     BinaryXmlEncoder(2)
                         .NameId(0xFFFFFFFF, &kNameA).NameId(0xFFFFFFFF, nullptr).Run("v", false)
                         .EndList().Run("", false).EndList().bytes(),
                     R"(a{a="v"}[""])"});
    // 0x81 0x80 0x00 hold 1 in seven-bit groups, low group first, with two groups that add
    // nothing; the decoder reads them as it would Varint(1).
    cases.push_back({"redundant varint groups are accepted",
                     BinaryXmlEncoder(2).Byte(0x81).Byte(0x80).Byte(0x00).Varint(1).Bytes("a")
                         .EndList().Run("", false).EndList().bytes(),
                     R"(a[""])"});

    for (const BinaryCase& c : cases) {
        const XmlParseOutcome outcome = ParseXmlBytes(c.document);
        EXPECT_TRUE(outcome.parsed) << c.name;
        EXPECT_EQ(outcome.tree, c.tree) << c.name;
        EXPECT_EQ(outcome.line, 1u) << c.name;
        EXPECT_EQ(outcome.column, 1u) << c.name;
    }
}

struct RejectedCase {
    const char* name;
    std::string document;
};

// Builds a chain depth elements deep, each parent with two empty pieces around its one child;
// depth 3 dumps as e[""e[""e[""]""]""].
std::string Nested(std::uint8_t form, std::size_t depth) {
    TestXmlElement element{"e", {}, {""}, {}};
    for (std::size_t i = 1; i < depth; ++i) {
        TestXmlElement parent{"e", {}, {"", ""}, {}};
        parent.children.push_back(std::move(element));
        element = std::move(parent);
    }
    return EncodeBinaryXml(form, element);
}

TEST(XmlBinaryTest, RejectedDocuments) {
    // Only format bytes 1 and 2 are accepted. A varint may take at most five bytes and 32 bits, so
    // FF FF FF FF 10 fails even at five bytes, because its last group lands on bit 32. Lengths or
    // counts that run past the end of the input fail.
    const RejectedCase kCases[] = {
        {"format 0", "BXML\x00\x00"s + "\x01\x01" "a\x00\x00\x00"s},
        {"format 3", "BXML\x03\x00\x01\x01" "a\x00\x00\x00"s},
        {"magic only", "BXML"},
        {"format byte only", "BXML\x02"},
        {"newer form: no document element", "BXML\x02\x00\x00"s},
        {"varint of six bytes",
         BinaryXmlEncoder(2).Bytes("\x81\x80\x80\x80\x80\x00"s).Varint(1).Bytes("a").EndList()
             .Run("", false).EndList().bytes()},
        {"varint beyond 32 bits",
         BinaryXmlEncoder(2).Bytes("\xFF\xFF\xFF\xFF\x10"s).Varint(1).Bytes("a").EndList()
             .Run("", false).EndList().bytes()},
        {"older form: no text pieces",
         BinaryXmlEncoder(1).Name("a").Byte(0).Varint(0).String("").bytes()},
        {"older form: nested too deep", Nested(1, kMaxXmlDepth + 1)},
        {"newer form: nested too deep", Nested(2, kMaxXmlDepth + 1)},
        {"name longer than the input",
         BinaryXmlEncoder(2).Varint(1).Varint(0xFFFFFFFF).Bytes("abc").bytes()},
        {"text run longer than the input",
         BinaryXmlEncoder(2).Name("a").EndList().Varint(0xFFFFFFFE).Bytes("abc").bytes()},
        {"string longer than the input",
         BinaryXmlEncoder(1).Name("a").Byte(0).Varint(1).Varint(0x7FFFFFFF).Bytes("abc").bytes()},
        {"older form: more pieces than there are",
         BinaryXmlEncoder(1).Name("a").Byte(0).Varint(0xFFFFFFFF).String("").bytes()},
    };
    for (const RejectedCase& c : kCases) {
        MemoryIFile input(c.document);
        std::unique_ptr<XmlNode> root;
        std::uint32_t line = 0;
        std::uint32_t column = 0;
        EXPECT_FALSE(ParseXmlDocument(root, input, line, column)) << c.name;
        EXPECT_EQ(line, 1u) << c.name;
        EXPECT_EQ(column, 1u) << c.name;
    }
}

// Together with the too-deep rejections, this puts the limit at kMaxXmlDepth levels, inclusive.
TEST(XmlBinaryTest, DeepestNestingIsAccepted) {
    for (const std::uint8_t form : kForms) {
        const XmlParseOutcome outcome = ParseXmlBytes(Nested(form, kMaxXmlDepth));
        EXPECT_TRUE(outcome.parsed) << int{form};
    }
}

TEST(XmlBinaryTest, EveryTruncationFails) {
    std::vector<std::string> documents;
    for (const std::uint8_t form : kForms) {
        documents.push_back(EncodeBinaryXml(form, RichElement()));
        documents.push_back(EncodeBinaryXml(form, {"a", {}, {""}, {}}));
    }
    // Ends on a raw run just before the closing list, so cuts inside raw bytes are tried too.
    documents.push_back(BinaryXmlEncoder(2)
                            .Name("a").EndList().Run("x", false)
                            .Element({"b", {}, {""}, {}}).Run("\x01\x02", true).EndList().bytes());
    for (const std::string& document : documents) {
        // The whole document must parse first, so every failure below comes from the cut.
        ASSERT_TRUE(ParseXmlBytes(document).parsed);
        for (std::size_t length = 0; length < document.size(); ++length) {
            MemoryIFile input(document.substr(0, length));
            std::unique_ptr<XmlNode> root;
            std::uint32_t line = 0;
            std::uint32_t column = 0;
            EXPECT_FALSE(ParseXmlDocument(root, input, line, column)) << length;
            if (length < 4) continue;  // not binary yet: a text document that fails
            // From four bytes on, the magic is present, and the cut must surface as the EndOfFile
            // error recorded by the file's Read, with that location.
            const Common::Error& error = input.last_error();
            EXPECT_EQ(error.Code(), Common::FileErrorCode::EndOfFile) << length;
            EXPECT_STREQ(error.Location().file, "core/include/file/file") << length;
            EXPECT_STREQ(error.Location().function, "Read") << length;
            EXPECT_EQ(error.Location().line, 27u) << length;
        }
    }
}

TEST(XmlBinaryTest, ReadErrorEndsDecoding) {
    const std::string document = EncodeBinaryXml(2, RichElement());
    // Starts at 4, past the magic, so each failure falls inside binary decoding; the error must be
    // ReadFailed rather than EndOfFile.
    for (std::uint64_t fail_at = 4; fail_at < document.size(); ++fail_at) {
        MemoryIFile input(document);
        input.FailAt(fail_at);
        std::unique_ptr<XmlNode> root;
        std::uint32_t line = 0;
        std::uint32_t column = 0;
        EXPECT_FALSE(ParseXmlDocument(root, input, line, column)) << fail_at;
        EXPECT_EQ(input.last_error().Code(), Common::FileErrorCode::ReadFailed) << fail_at;
    }
}

TEST(XmlBinaryTest, OldTreeIsReplaced) {
    MemoryIFile input(EncodeBinaryXml(2, {"new", {}, {""}, {}}));
    // The root already holds a node; a successful parse must replace it, not add to it.
    auto root = std::make_unique<XmlNode>("old");
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    ASSERT_TRUE(ParseXmlDocument(root, input, line, column));
    EXPECT_EQ(DumpXmlTree(root.get()), R"(new[""])");
}

// Writes every event as one short line.
class RecordingSink final : public xml_reader_interface {
public:
    void StartDocument() override { events.push_back("start-document"); }
    void EndDocument() override { events.push_back("end-document"); }
    void StartElement(const std::string& name) override { events.push_back("<" + name); }
    void EndElement() override { events.push_back(">"); }
    void Attribute(const std::string& name, const std::u16string& value) override {
        events.push_back("@" + name + "=" + DumpXmlText(value));
    }
    void Text(const std::u16string& text) override { events.push_back("text " + DumpXmlText(text)); }
    void BinaryData(const std::string& bytes) override { events.push_back("raw " + bytes); }

    // Filled in call order, so a test compares the whole sequence at once.
    std::vector<std::string> events;
};

struct EventCase {
    const char* name;
    std::string body;  // after the magic
    bool decoded;
    std::vector<std::string> events;
};

TEST(XmlBinaryTest, EventsOfTheDecoders) {
    // substr(4) drops "BXML", since DecodeBinaryXml is given the bytes after the magic, starting
    // with the format byte.
    const std::string newer =
        BinaryXmlEncoder(2)
            .Name("a").Name("k").Run("v", false).EndList().Run("x", false)
            .Element({"b", {}, {""}, {}}).Run("raw", true).EndList().bytes().substr(4);
    const std::string older = EncodeBinaryXml(1, {"a", {{"k", "v"}}, {"x", "y"}, {{"b", {}, {""}, {}}}})
                                  .substr(4);
    // A raw run reaches the sink as BinaryData, not Text. When the input is cut, the decoder still
    // closes each open element and ends the document before returning false. An unknown format
    // byte sends no event at all.
    const EventCase kCases[] = {
        {"newer form", newer, true,
         {"start-document", "<a", "@k=\"v\"", "text \"x\"", "<b", "text \"\"", ">", "raw raw", ">",
          "end-document"}},
        {"older form", older, true,
         {"start-document", "<a", "@k=\"v\"", "text \"x\"", "<b", "text \"\"", ">", "text \"y\"",
          ">", "end-document"}},
        {"newer form cut inside the child", newer.substr(0, newer.size() - 7), false,
         {"start-document", "<a", "@k=\"v\"", "text \"x\"", "<b", ">", ">", "end-document"}},
        {"older form cut inside the child", older.substr(0, older.size() - 3), false,
         {"start-document", "<a", "@k=\"v\"", "text \"x\"", "<b", ">", ">", "end-document"}},
        {"unknown format sends nothing", "\x07\x00\x01\x01" "a"s, false, {}},
    };
    for (const EventCase& c : kCases) {
        MemoryIFile input(c.body);
        RecordingSink sink;
        EXPECT_EQ(DecodeBinaryXml(sink, input), c.decoded) << c.name;
        EXPECT_EQ(sink.events, c.events) << c.name;
    }
}

}  // namespace

namespace {

// A document of many children that all use one long name.
std::string ManyChildrenNamed(std::uint8_t format, const std::string& name, int children) {
    // Adds one text piece per child, keeping one more piece than children.
    TestXmlElement root{"r", {}, {""}, {}};
    for (int i = 0; i < children; ++i) {
        root.children.push_back({name, {}, {""}, {}});
        root.texts.push_back("");
    }
    return EncodeBinaryXml(format, root);
}

bool Parses(const std::string& document) {
    MemoryIFile input(document);
    std::unique_ptr<XmlNode> root;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    return ParseXmlDocument(root, input, line, column);
}

// The last case differs from the second only in having 20000 children instead of 3, so its refusal
// comes from repeating a name, not from the name's length; one byte over kMaxXmlNameLength is
// refused even once.
TEST(XmlBinaryTest, NamesCannotMultiplyMemory) {
    for (std::uint8_t format : {1, 2}) {
        // Ordinary use of names passes.
        EXPECT_TRUE(Parses(ManyChildrenNamed(format, "object", 5000))) << int(format);
        EXPECT_TRUE(Parses(ManyChildrenNamed(format, std::string(kMaxXmlNameLength, 'n'), 3)))
            << int(format);
        // A name longer than any element name needs is refused.
        EXPECT_FALSE(Parses(ManyChildrenNamed(format, std::string(kMaxXmlNameLength + 1, 'n'), 1)))
            << int(format);
        // A long name referenced over and over would copy far more bytes
        // than the document holds: refused.
        EXPECT_FALSE(Parses(ManyChildrenNamed(format, std::string(kMaxXmlNameLength, 'n'), 20000)))
            << int(format);
    }
}

}  // namespace
