/*
 * Tests how TraceFilter turns each piece of libcurl's debug output into text for a trace level.
 * Each kind of piece shows from a set level with its own prefix. At the xml level, a body shows
 * whole only when it opens with an XML declaration, a body marked secret shows at most one line of
 * dots, and credential header values are withheld. State is kept per direction, so later pieces
 * follow what the first piece decided. ParseHttpTraceLevel and the WithholdCredentials helpers are
 * also tested directly.
 */
#include "core/network/curl_client/trace_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace Network {
namespace Http {
namespace Curl {
namespace {

// What one piece renders to; "-" when it shows nothing.
std::string Render(TraceFilter& filter, int kind, const std::string& data) {
    // Render returns false when the piece shows nothing, and "-" marks that, so an empty rendering
    // and no rendering stay apart.
    std::string text;
    return filter.Render(kind, data.data(), data.size(), &text) ? text : "-";
}

// Only the four lower-case names match, exactly; any other case, a trailing space, an unknown name
// or empty text gives the off level.
TEST(TraceFilterTest, LevelNamesAreExactAndLowerCase) {
    const struct {
        const char16_t* value;
        int level;
    } cases[] = {
        {u"info", kHttpTraceInfo}, {u"headers", kHttpTraceHeaders}, {u"xml", kHttpTraceXml},
        {u"all", kHttpTraceAll},   {u"Info", kHttpTraceOff},        {u"ALL", kHttpTraceOff},
        {u"", kHttpTraceOff},      {u"debug", kHttpTraceOff},       {u"info ", kHttpTraceOff},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseHttpTraceLevel(c.value), c.level);
    }
}

// From its first level upward, each kind renders with its prefix. Data pieces get a newline added
// after their own, hence "\n\n", while TLS pieces do not.
TEST(TraceFilterTest, EachKindShowsFromItsLevelWithItsPrefix) {
    const struct {
        int kind;
        int first_level;
        const char* rendered;
    } cases[] = {
        {kDebugText, kHttpTraceInfo, "* Connected\n"},
        {kDebugHeaderIn, kHttpTraceHeaders, "<= Connected\n"},
        {kDebugHeaderOut, kHttpTraceHeaders, ">= Connected\n"},
        {kDebugDataIn, kHttpTraceAll, "<== Connected\n\n"},
        {kDebugDataOut, kHttpTraceAll, "==> Connected\n\n"},
        {kDebugTlsDataIn, kHttpTraceAll, "<=== Connected\n"},
        {kDebugTlsDataOut, kHttpTraceAll, "===> Connected\n"},
    };
    for (const auto& c : cases) {
        for (int level = kHttpTraceOff; level <= kHttpTraceAll; ++level) {
            TraceFilter filter(level, false);
            const std::string rendered = Render(filter, c.kind, "Connected\n");
            if (level < c.first_level) {
                // Bodies at level 3 give their one "..." line instead.
                if (level == kHttpTraceXml && (c.kind == kDebugDataIn || c.kind == kDebugDataOut)) {
                    EXPECT_EQ(rendered.substr(rendered.size() - 4), "...\n");
                } else {
                    EXPECT_EQ(rendered, "-") << "kind " << c.kind << " level " << level;
                }
            } else {
                EXPECT_EQ(rendered, c.rendered) << "kind " << c.kind << " level " << level;
            }
        }
    }
    TraceFilter filter(kHttpTraceAll, false);
    // A kind outside the seven listed shows nothing, even at the highest level.
    EXPECT_EQ(Render(filter, 7, "x"), "-") << "unknown kinds show nothing";
}

// At the xml level, the first piece of a body decides for its direction. With an XML declaration,
// it and every later piece show whole; anything else gives one "...\n" line and then nothing, even
// for a later piece that looks like XML.
TEST(TraceFilterTest, XmlLevelShowsXmlBodiesWholeAndOthersAsOneLinePerDirection) {
    TraceFilter filter(kHttpTraceXml, false);
    EXPECT_EQ(Render(filter, kDebugDataIn, "<?xml version=\"1.0\"?><a>"),
              "<== <?xml version=\"1.0\"?><a>\n");
    EXPECT_EQ(Render(filter, kDebugDataIn, "</a>"), "<== </a>\n") << "later pieces of an XML body";
    EXPECT_EQ(Render(filter, kDebugDataOut, "{\"auth\": 1}"), "==> ...\n");
    EXPECT_EQ(Render(filter, kDebugDataOut, "<?xml more"), "-") << "reported once, then nothing";
}

// The declaration must fit within the first 15 bytes and match case. Ten spaces plus "<?xml" make
// 15 bytes and count, eleven make 16 and do not; "<?xm" is incomplete and "<?XML" has the wrong
// case.
TEST(TraceFilterTest, TheDeclarationCountsWithinTheFirstFifteenBytesOnly) {
    const struct {
        std::string piece;
        bool xml;
    } cases[] = {
        {"<?xml", true},
        {std::string(10, ' ') + "<?xml", true},
        {std::string(11, ' ') + "<?xml", false},
        {"<?xm", false},
        {"<?XML version", false},
    };
    for (const auto& c : cases) {
        TraceFilter filter(kHttpTraceXml, false);
        const std::string rendered = Render(filter, kDebugDataIn, c.piece);
        EXPECT_EQ(rendered == "<== ...\n", !c.xml) << "'" << c.piece << "'";
    }
}

// With secret set, even an XML body gives only one "..." line per direction at the xml level and
// above, and nothing below it. Later pieces in that direction never show.
TEST(TraceFilterTest, SecretBodiesNeverShowMoreThanOneLineOfDots) {
    for (int level = kHttpTraceOff; level <= kHttpTraceAll; ++level) {
        TraceFilter filter(level, true);
        const std::string first = Render(filter, kDebugDataOut, "<?xml password=\"hunter2\"");
        const std::string second = Render(filter, kDebugDataOut, "hunter2");
        const std::string answer = Render(filter, kDebugDataIn, "{\"token\": \"secret\"}");
        if (level < kHttpTraceXml) {
            EXPECT_EQ(first, "-");
            EXPECT_EQ(answer, "-");
        } else {
            EXPECT_EQ(first, "==> ...\n") << level;
            EXPECT_EQ(answer, "<== ...\n") << level;
        }
        EXPECT_EQ(second, "-") << level;
    }
}

// Names match regardless of case, with or without a space before the colon. The name and colon
// stay along with the line ending, and the value goes, while X-Auth-Token-Expires and X-Auth-User
// keep their values.
TEST(TraceFilterTest, HeaderBlocksWithholdCredentialValuesLineByLine) {
    const std::string block =
        "PUT /v1/AUTH_a/c/o HTTP/1.1\r\n"
        "Host: 127.0.0.1\r\n"
        "X-Auth-Token: tok-1\r\n"
        "x-auth-key: key-2\r\n"
        "X-SUBJECT-TOKEN:tok-3\r\n"
        "X-Storage-Token :tok-4\r\n"
        "Authorization: Basic dXNlcjpwYXNz\r\n"
        "Proxy-Authorization: Basic cHJveHk6cGFzcw==\r\n"
        "X-Auth-Token-Expires: 3600\r\n"
        "X-Auth-User: alice\r\n"
        "\r\n";
    // Carries across calls whether the last header was withheld, so a folded line in the next
    // piece can be dropped too.
    bool withholding = false;
    EXPECT_EQ(WithholdCredentials(block.data(), block.size(), &withholding),
              "PUT /v1/AUTH_a/c/o HTTP/1.1\r\n"
              "Host: 127.0.0.1\r\n"
              "X-Auth-Token:\r\n"
              "x-auth-key:\r\n"
              "X-SUBJECT-TOKEN:\r\n"
              "X-Storage-Token :\r\n"
              "Authorization:\r\n"
              "Proxy-Authorization:\r\n"
              "X-Auth-Token-Expires: 3600\r\n"
              "X-Auth-User: alice\r\n"
              "\r\n");
}

// Lines starting with a space or tab continue the header above. After a withheld header they are
// dropped, whether they end in "\r\n" or "\n"; after a kept header they stay.
TEST(TraceFilterTest, FoldedLinesOfAWithheldHeaderGoToo) {
    const std::string block =
        "X-Auth-Token: first-half\r\n"
        "  second-half\r\n"
        "\tthird-half\n"
        "Accept: */*\r\n"
        "  folded-but-harmless\r\n";
    bool withholding = false;
    EXPECT_EQ(WithholdCredentials(block.data(), block.size(), &withholding),
              "X-Auth-Token:\r\n"
              "Accept: */*\r\n"
              "  folded-but-harmless\r\n");
}

// Without a line ending, only the name and colon remain, and withholding stays set for a
// continuation in the next piece.
TEST(TraceFilterTest, ALineWithoutItsEndingIsWithheldToo) {
    const std::string line = "X-Subject-Token: abc";
    bool withholding = false;
    EXPECT_EQ(WithholdCredentials(line.data(), line.size(), &withholding), "X-Subject-Token:");
    EXPECT_TRUE(withholding);
    TraceFilter filter(kHttpTraceHeaders, false);
    EXPECT_EQ(Render(filter, kDebugHeaderIn, "X-Subject-Token: abc\r\n"),
              "<= X-Subject-Token:\r\n");
}

// In text pieces, a credential name followed by a colon loses everything after it up to the line
// ending, so "and more" goes too. "my-x-auth-key" and "x-auth-token-expires" are other names, so
// their lines stay whole.
TEST(TraceFilterTest, TextLinesThatNameACredentialWithholdItsValue) {
    const struct {
        const char* line;
        const char* rendered;
    } cases[] = {
        {"h2h3 [x-auth-token: tok]\n", "* h2h3 [x-auth-token:\n"},
        {"h2h3 [authorization: Basic dXNlcjpwYXNz]\r\n", "* h2h3 [authorization:\r\n"},
        {"h2h3 [X-Subject-Token:tok] and more", "* h2h3 [X-Subject-Token:"},
        {"h2h3 [proxy-authorization : Basic eA==]\n", "* h2h3 [proxy-authorization :\n"},
        {"h2h3 [x-auth-token-expires: 3600]\n", "* h2h3 [x-auth-token-expires: 3600]\n"},
        {"h2h3 [my-x-auth-key: 1]\n", "* h2h3 [my-x-auth-key: 1]\n"},
        {"Server auth using Basic with user 'alice'\n",
         "* Server auth using Basic with user 'alice'\n"},
    };
    for (const auto& c : cases) {
        TraceFilter filter(kHttpTraceInfo, false);
        EXPECT_EQ(Render(filter, kDebugText, c.line), c.rendered);
    }
    // Works line by line on a block and changes only the line that names a credential.
    const std::string block = "first\nh2h3 [x-auth-key: k]\nlast\n";
    EXPECT_EQ(WithholdCredentialsInText(block.data(), block.size()),
              "first\nh2h3 [x-auth-key:\nlast\n");
}

// The outgoing piece in between does not clear incoming withholding, so "  second" renders as the
// bare prefix "<= ". A normal header then ends withholding, so the next folded line shows.
TEST(TraceFilterTest, AFoldedLineInTheNextPieceOfTheSameDirectionIsWithheld) {
    // Incoming headers come a line at a time.
    TraceFilter filter(kHttpTraceHeaders, false);
    EXPECT_EQ(Render(filter, kDebugHeaderIn, "X-Auth-Token: first\r\n"), "<= X-Auth-Token:\r\n");
    EXPECT_EQ(Render(filter, kDebugHeaderOut, "GET / HTTP/1.1\r\n"), ">= GET / HTTP/1.1\r\n")
        << "the other direction keeps its own state";
    EXPECT_EQ(Render(filter, kDebugHeaderIn, "  second\r\n"), "<= ");
    EXPECT_EQ(Render(filter, kDebugHeaderIn, "Accept: */*\r\n"), "<= Accept: */*\r\n");
    EXPECT_EQ(Render(filter, kDebugHeaderIn, "  harmless\r\n"), "<=   harmless\r\n");
}

}  // namespace
}  // namespace Curl
}  // namespace Http
}  // namespace Network
