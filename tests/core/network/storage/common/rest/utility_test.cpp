/*
 * Exercises the REST helpers: path joining and splitting, percent encoding, number and time
 * parsing, conversion between UTF-8, UTF-16 and Latin-1, XML parsing of response bodies with the
 * errors it raises, content errors, buf_ifile reads and seeks, and receiver roll back. Holding
 * builds a ResponseToSelfBufferReceiver already filled with a body, which is what
 * ParseResponseBody reads. ErrorOf captures a thrown error, so each case can check its code,
 * cause, fields and recorded location.
 */
#include "core/network/storage/common/rest/utility.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/network/storage/common/rest/buf_ifile.h"
#include "core/network/storage/common/rest/content_error.h"
#include "core/network/storage/common/rest/response_receiver.h"
#include "tests/core/network/curl_client/client_test_support.h"
#include "tests/core/network/storage/common/rest/listing_test_support.h"

namespace Network {
namespace Storage {
namespace {

// The count of bytes taken is not checked; the body only has to sit in the receiver.
std::shared_ptr<ResponseToSelfBufferReceiver> Holding(const std::string& body) {
    auto receiver = std::make_shared<ResponseToSelfBufferReceiver>();
    std::size_t taken = 0;
    receiver->Write(body.data(), body.size(), &taken);
    return receiver;
}

using Http::Testing::ErrorOf;
using namespace std::string_literals;

TEST(RestUtilityTest, JoinAndSplitPaths) {
    struct Join {
        const char* a;
        const char* b;
        const char* joined;
    };
    // JoinPath adds a slash only where neither side brings one: "a" and "b" give "a/b", "a" and ""
    // give "a/". It never removes one, so "a/" and "/b" give "a//b".
    const Join kJoins[] = {
        {"a/", "/b", "a//b"}, {"a", "b", "a/b"}, {"a", "", "a/"}, {"a/", "", "a/"},
        {"", "b", "/b"},      {"a", "/b", "a/b"}, {"a/", "b", "a/b"},
    };
    for (const Join& c : kJoins) EXPECT_EQ(JoinPath(c.a, c.b), c.joined) << c.a << " + " << c.b;

    struct Split {
        const char* path;
        const char* first;
        const char* rest;
    };
    // One leading slash is dropped and the path is cut at the next slash, so "/" gives two empty
    // parts and "a/" gives "a" and an empty rest.
    const Split kSplits[] = {
        {"/name", "name", ""}, {"a/b/c", "a", "b/c"}, {"/a/b/c", "a", "b/c"}, {"/", "", ""}, {"a/", "a", ""},
    };
    for (const Split& c : kSplits) {
        std::string first = "old";
        std::string rest = "old";
        SplitFirstSegment(c.path, first, rest);
        EXPECT_EQ(first, c.first) << c.path;
        EXPECT_EQ(rest, c.rest) << c.path;
    }
    std::string first = "kept";
    std::string rest = "kept";
    // On an empty path both outputs keep what they held before.
    SplitFirstSegment("", first, rest);
    EXPECT_EQ(first + rest, "keptkept") << "an empty path changes nothing";
}

TEST(RestUtilityTest, PercentEncodeKeepsOnlyItsSet) {
    // Each byte of a multibyte UTF-8 character is escaped on its own. Unreserved characters, the
    // slash and a few sub-delimiters stay as they are, while %, &, ?, #, +, ;, @, control bytes,
    // DEL and an embedded NUL are escaped.
    EXPECT_EQ(PercentEncode("dir one/\xC3\xA9t\xC3\xA9.txt"), "dir%20one/%C3%A9t%C3%A9.txt");
    EXPECT_EQ(PercentEncode("-._~$'(),/:=AZaz09"), "-._~$'(),/:=AZaz09");
    EXPECT_EQ(PercentEncode("%&?#+;@\n\x7F"), "%25%26%3F%23%2B%3B%40%0A%7F");
    EXPECT_EQ(PercentEncode(std::string("a\0b", 3)), "a%00b");
}

TEST(RestUtilityTest, NumbersAndTimes) {
    // Zero rounds up to 1, exact powers stay as they are, and the top bit of a 64-bit value is
    // returned unchanged.
    EXPECT_EQ(NextPowerOfTwo(0), 1u);
    EXPECT_EQ(NextPowerOfTwo(1), 1u);
    EXPECT_EQ(NextPowerOfTwo(2), 2u);
    EXPECT_EQ(NextPowerOfTwo(3), 4u);
    EXPECT_EQ(NextPowerOfTwo(4 * 1024 * 1024 + 1), 8u * 1024 * 1024);
    EXPECT_EQ(NextPowerOfTwo(std::uint64_t{1} << 63), std::uint64_t{1} << 63);
    // Parsing stops at the first non-digit, an empty text gives 0, and UTF-16 input is accepted as
    // well.
    EXPECT_EQ(ParseDecimal("1234"), 1234u);
    EXPECT_EQ(ParseDecimal(""), 0u);
    EXPECT_EQ(ParseDecimal(u"42"), 42u);
    EXPECT_EQ(ParseDecimal("12x"), 12u) << "read as far as it goes";
    EXPECT_EQ(ToLower("Content-LENGTH"), "content-length");

    // Both parsers give milliseconds since the epoch in whole seconds, and text they cannot read
    // gives 0. The same instant in ISO and RFC 1123 form yields the same value.
    const std::uint64_t with_ms = ParseIsoTimeMs(u"2015-12-03T10:05:07.045Z");
    EXPECT_EQ(with_ms, 1449137107000u) << "the milliseconds are dropped";
    EXPECT_EQ(ParseIsoTimeMs(u"not a time"), 0u);
    EXPECT_EQ(ParseRfc1123TimeMs(u"Thu, 03 Dec 2015 10:05:07 GMT"), 1449137107000u);
    EXPECT_EQ(ParseRfc1123TimeMs(u""), 0u);
}

TEST(RestUtilityTest, TextConversions) {
    // Input that is not valid UTF-8, including an overlong form, is widened byte by byte as
    // Latin-1. WidenLatin1 stops at the first NUL, so "a\xFF\0b" gives only two characters.
    EXPECT_EQ(ToUtf8(u"\u00E9t\u00E9"), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(Utf8ToUtf16("\xC3\xA9t\xC3\xA9"), u"\u00E9t\u00E9");
    EXPECT_EQ(Utf8ToUtf16("caf\xE9"), u"caf\u00E9") << "not UTF-8: read as Latin-1";
    EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\u00C0\u00AF") << "an overlong form too";
    EXPECT_EQ(WidenLatin1(std::string("a\xFF\0b", 4)), u"a\u00FF");
}

TEST(RestUtilityTest, ResponseBodiesAsXml) {
    std::unique_ptr<XmlNode> root;
    // The text of b is its text pieces around the empty child x joined together, "t" and "wo".
    ParseResponseBody(*Holding("<r><a>one</a><b>t<x/>wo</b></r>"), root);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(GetMandatoryTagText(*root, "a"), u"one");
    EXPECT_EQ(GetElementText(GetMandatoryTag(*root, "b")), u"two") << "the pieces joined";

    // A missing mandatory tag raises a content error whose content field names the tag and whose
    // location points at GetMandatoryTag.
    const Common::Error missing = ErrorOf([&] { GetMandatoryTag(*root, "ETag"); });
    EXPECT_EQ(missing.Code(), 0x2820002u);
    EXPECT_STREQ(missing.GetString("content"), "ETag");
    EXPECT_STREQ(missing.GetFieldNames(), "content,$module");
    EXPECT_STREQ(missing.Location().file, "core/network/storage/common/rest/utility");
    EXPECT_STREQ(missing.Location().function, "GetMandatoryTag");
    EXPECT_EQ(missing.Location().line, 49u);

    // An empty, unclosed, non-XML or mismatched body each raise the same parse error. Its cause
    // comes from the XML parser and carries a nonzero line number.
    for (const char* body : {"", "<r>", "not xml", "<a></b>"}) {
        const Common::Error bad = ErrorOf([&] { ParseResponseBody(*Holding(body), root); });
        EXPECT_EQ(bad.Code(), 0x2820001u) << body;
        EXPECT_EQ(bad.Location().line, 186u);
        EXPECT_EQ(bad.Cause().Code(), 0x3b0001u);
        EXPECT_EQ(bad.Cause().Location().line, 185u);
        EXPECT_NE(bad.Cause().GetNumber("line"), 0u);
    }
}

// The store lists every name it holds as it holds it, with only the markup
// characters escaped: each must come back byte for byte, whatever blanks,
// control bytes or non-characters it holds.
TEST(RestUtilityTest, ListedNamesComeBackByteForByte) {
    // Each group is one page.
    const std::vector<std::vector<std::string>> kPages = {
        {"a  b", " x", "x ", "zz ", " ", "  ", "d/ ", "sp /", "amp&lt<", "caf\xC3\xA9"},
        {"tab\tb", "cr\rx", "nl\nx", "crlf\r\n", "\t"},
        {"ctl\x01", "c\x08\x0B\x0C\x0E\x1F\x7F", "x\xEF\xBF\xBE", "y\xEF\xBF\xBF", "s\x01/", "t\xEF\xBF\xBE/"},
    };
    // Each page is built by Testing::ObjectPage with the markup characters escaped. Every name
    // read back is converted to UTF-8 and compared with the original.
    for (const std::vector<std::string>& names : kPages) {
        SCOPED_TRACE(::testing::PrintToString(names));
        std::unique_ptr<XmlNode> root;
        ParseResponseBody(*Holding(Testing::ObjectPage(names)), root);
        ASSERT_NE(root, nullptr);
        ASSERT_EQ(root->children.size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(ToUtf8(GetMandatoryTagText(*root->children[i], "name")), names[i])
                << "entry " << i << " (" << root->children[i]->name << ")";
        }
    }
}

// What is not a name's text stays refused in an answer: NUL, broken UTF-8,
// and the wider characters in markup.
TEST(RestUtilityTest, AnswersThatAreNoXmlStayRefused) {
    // The literals with the s suffix keep their embedded NUL; the others contain none, so plain C
    // strings suffice. XmlEscape only makes a failing body printable.
    const std::string kBodies[] = {
        "<container><object><name>a\0b</name></object></container>"s,
        "<container><object><name>a\xFF</name></object></container>",
        "<container><object><name>\xC0\x81</name></object></container>",
        "<container><object><name>\xED\xA0\x80</name></object></container>",
        "<container name=\"\x01\0\"></container>"s,
        "<container name=\"\xC0\x81\"></container>",
        "<container \x01 name=\"c\"></container>",
        "\x01<container></container>",
        "<container></container>\x01",
        "<container><!-- \x01 --></container>",
    };
    for (const std::string& body : kBodies) {
        std::unique_ptr<XmlNode> root;
        const Common::Error bad = ErrorOf([&] { ParseResponseBody(*Holding(body), root); });
        EXPECT_EQ(bad.Code(), 0x2820001u) << Testing::XmlEscape(body);
        EXPECT_EQ(bad.Cause().Code(), 0x3b0001u) << Testing::XmlEscape(body);
    }
}

TEST(RestUtilityTest, ContentErrorKeepsItsTexts) {
    std::string content = "name";
    // MakeContentError copies its texts, so changing content afterwards does not show in the
    // error. A null message or content becomes an empty text, an unknown field gives null, and
    // code 0 makes a successful error.
    const char16_t message[] = u"copied message";
    const Common::Error error =
        MakeContentError(0x2820002, message, content.c_str(), Common::MakeErrorLocation("tests/x", "F", 3));
    content = "changed";
    EXPECT_STREQ(error.GetString("content"), "name") << "copied, not referenced";
    EXPECT_EQ(error.Message(), u"copied message");
    EXPECT_STREQ(error.GetString("$module"), "zov_backend_swift_lxa64_1");
    EXPECT_EQ(error.GetString("other"), nullptr);
    EXPECT_TRUE(MakeContentError(0, message, "x", Common::MakeErrorLocation("tests/x", "F", 3)).Succeeded());
    const Common::Error empty = MakeContentError(5, nullptr, nullptr, Common::MakeErrorLocation("tests/x", "F", 3));
    EXPECT_STREQ(empty.GetString("content"), "");
    EXPECT_EQ(empty.Message(), u"");

    // A copy that must change clones the record with its texts.
    Common::Error copy = error;
    // Attaching a cause to the copy must leave the original without one.
    copy.AttachCause(Common::Error(7, Common::MakeErrorLocation("tests/x", "G", 4)));
    EXPECT_STREQ(copy.GetString("content"), "name");
    EXPECT_EQ(error.Cause().Code(), 0u);
}

TEST(RestUtilityTest, BufIFileReadsAndSeeksAnywhere) {
    const char data[] = "0123456789";
    // Only the ten digits are given, without the terminating NUL. Seek(7) followed by a 16-byte
    // read yields "789", and SeekEnd(-4) lands at 6.
    buf_ifile<char> file(data, 10);
    char buffer[16];
    std::uint64_t read = 0;
    file.Seek(7);
    file.Read(buffer, 16, &read);
    EXPECT_EQ(std::string(buffer, read), "789");
    EXPECT_EQ(file.SeekEnd(-4), 6u);
    file.Read(buffer, 2, &read);
    EXPECT_EQ(std::string(buffer, read), "67");
    // Positions before the start or past the end read 0 bytes and do not set failed.
    file.SeekRelative(-20);  // before the start: reads nothing
    file.Read(buffer, 2, &read);
    EXPECT_EQ(read, 0u);
    file.Seek(100);
    file.Read(buffer, 2, &read);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(file.GetSize(), 10u);
    EXPECT_FALSE(file.failed());
}

TEST(ResponseReceiverRollBackTest, EachKindRollsBackWhatItCan) {
    // The self-buffer receiver drops everything written after the mark.
    auto self = Holding("abc");
    const std::uint64_t mark = self->Received();
    std::size_t taken = 0;
    self->Write("defg", 4, &taken);
    ASSERT_TRUE(self->RollBack(mark));
    EXPECT_EQ(self->GetBody(), "abc");

    std::uint8_t buffer[4] = {};
    // The external buffer holds 4 bytes; writes beyond them go to an overflow, and GetBody returns
    // all 7 bytes.
    ResponseToExternalBufferReceiver external(buffer, 4);
    external.Write("ab", 2, &taken);
    const std::uint64_t external_mark = external.Received();
    external.Write("cdefg", 5, &taken);
    EXPECT_EQ(external.GetBody(), "abcdefg");
    ASSERT_TRUE(external.RollBack(external_mark));
    EXPECT_EQ(external.GetBody(), "ab");
    external.Write("CDEF", 4, &taken);
    EXPECT_EQ(external.GetBody(), "abCDEF");
    // With "abCDEF" received, rolling back to 5 cuts inside the overflow. Rolling back to 9 is
    // refused because only 6 bytes were received.
    ASSERT_TRUE(external.RollBack(5));
    EXPECT_EQ(external.GetBody(), "abCDE") << "rolled back inside the overflow";
    EXPECT_FALSE(external.RollBack(9)) << "nothing to roll back to";
}

}  // namespace
}  // namespace Storage
}  // namespace Network
