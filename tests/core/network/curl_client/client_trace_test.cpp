// The HTTP trace at each CURL_TRACE_LEVEL: what it shows, and that no
// credential value ever reaches it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/common/text_conversion.h"
#include "tests/core/common/recording_trace_sink.h"
#include "tests/core/network/curl_client/client_test_support.h"
#include "tests/core/network/curl_client/http_test_request.h"
#include "tests/support/http_stand_in.h"
#include "tests/support/tls_test_authority.h"

namespace Network {
namespace Http {
namespace Testing {
namespace {

using Network::Testing::HttpAnswer;
using Network::Testing::HttpStandIn;
using Network::Testing::HttpStandInOptions;

// Every credential of the exchanges below holds this mark, and nothing else
// does.
constexpr char kMark[] = "SECRET";
// base64 of "alice:pw-SECRET-8", the Basic authorisation of the last exchange.
constexpr char kBasic[] = "YWxpY2U6cHctU0VDUkVULTg=";

// An XML body; it is sent in 40-byte pieces, so its later pieces arrive without the XML
// declaration.
const char kXmlListing[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<container><object>"
    "<name>a</name></object></container>\n";

// Sets or clears CURL_TRACE_LEVEL for one case; the destructor always clears it, whatever it held
// before the scope.
class TraceLevelScope {
public:
    explicit TraceLevelScope(const char* level) {
        if (level != nullptr) {
            setenv("CURL_TRACE_LEVEL", level, 1);
        } else {
            unsetenv("CURL_TRACE_LEVEL");
        }
    }
    ~TraceLevelScope() { unsetenv("CURL_TRACE_LEVEL"); }
};

// Each recorded message must have level 2 and category 0; its UTF-16 text is narrowed unit by
// unit, each unit truncated to one char.
std::vector<std::string> Lines(const Common::RecordingTraceSink& sink) {
    std::vector<std::string> lines;
    for (const auto& message : sink.Messages()) {
        EXPECT_EQ(message.level, 2u);
        EXPECT_EQ(message.category, 0u);
        std::string text;
        for (char16_t unit : message.text) text += static_cast<char>(unit);  // traced Latin-1
        lines.push_back(text);
    }
    return lines;
}

bool AnyStartsWith(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& line : lines) {
        // compare fails for a line shorter than the prefix, so short lines never match.
        if (line.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

bool AnyContains(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

// The lines that hold the text, for failure messages.
std::string Holding(const std::vector<std::string>& lines, const std::string& text) {
    std::string found;
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) found += "[" + line + "]\n";
    }
    return found;
}

// A storage GET, a storage PUT, an identity exchange with secret bodies, a
// folded credential header and a client with Basic authentication.
void RunExchanges(HttpStandIn& server, const TlsParameters* tls) {
    server.Enqueue(HttpAnswer(200)
                       .Header("X-Storage-Token", "tok-SECRET-2")
                       .Header("X-Auth-Token", "tok-SECRET-3")
                       .Header("Content-Type", "application/xml")
                       .Body(kXmlListing)
                       .BodyInPieces(40, std::chrono::milliseconds(30)));
    server.Enqueue(HttpAnswer(201).Body("plain answer"));
    server.Enqueue(HttpAnswer(201)
                       .Header("X-Subject-Token", "tok-SECRET-6")
                       .Body("{\"token\": {\"id\": \"tok-SECRET-7\"}}")
                       .BodyInPieces(10, std::chrono::milliseconds(20)));
    // A raw head whose X-Auth-Token value continues on a folded line, so the continuation also
    // carries the mark and must be withheld.
    server.Enqueue(
        HttpAnswer::Raw("HTTP/1.1 200 OK\r\nX-Auth-Token: tok-SECRET-9\r\n"
                        "  SECRET-10-folded\r\nContent-Length: 0\r\n\r\n"));
    server.Enqueue(HttpAnswer(200).Body("done"));

    std::shared_ptr<Client> client = MakeClient(server.Url(), tls);
    TestRequest listing("/v1/AUTH_a/c?format=xml");
    listing.SetHeader("X-Auth-Token", "tok-SECRET-1");
    client->Get(listing);
    EXPECT_EQ(listing.Body(), kXmlListing);

    TestRequest upload("/v1/AUTH_a/c/o");
    upload.SetHeader("X-Auth-Token", "tok-SECRET-1");
    upload.SetHeader("Expect", "");
    StringBody data("plain upload");
    client->Put(upload, data);

    TestRequest identity("/v3/auth/tokens");
    // A secret request: its XML password body must show as "..." even at the levels that show XML
    // bodies.
    identity.secret = true;
    identity.SetHeader("X-Auth-Key", "key-SECRET-5");
    identity.SetHeader("Expect", "");
    StringBody password("<?xml version=\"1.0\"?><password>pw-SECRET-4</password>");
    client->Post(identity, password);
    EXPECT_EQ(identity.LastStatus(), 201);

    TestRequest folded("/auth/v1.0");
    client->Get(folded);

    // A second client with user and password, whose Basic authorisation value must not reach the
    // trace as kBasic.
    ConnectionParameters basic = Connection(server.Url());
    basic.user = u"alice";
    basic.password = u"pw-SECRET-8";
    std::shared_ptr<Client> with_user = Curl::CreateClient(basic, tls);
    TestRequest last("/o");
    with_user->Get(last);
    EXPECT_EQ(last.Body(), "done");
}

struct LevelCase {
    const char* level;  // null: unset
    bool text;
    bool headers;
    bool xml_bodies;
    bool all_bodies;
};

// Each level adds to the one before; "Info" with a capital traces nothing, like the unset
// variable, so names match case-sensitively.
const LevelCase kLevels[] = {
    {nullptr, false, false, false, false}, {"Info", false, false, false, false},
    {"info", true, false, false, false},   {"headers", true, true, false, false},
    {"xml", true, true, true, false},      {"all", true, true, true, true},
};

void CheckLevel(const LevelCase& c, bool tls) {
    SCOPED_TRACE(std::string(c.level != nullptr ? c.level : "(unset)") + (tls ? " over TLS" : ""));
    // The level is in the environment before the server and any client of RunExchanges are made.
    const TraceLevelScope level(c.level);
    Common::RecordingTraceSink sink;
    HttpStandInOptions options;
    options.tls = tls;
    HttpStandIn server(options);
    TlsParameters parameters;
    if (tls) {
        std::string path = server.Authority()->BundlePath();
        Common::Utf8ToUtf16(parameters.certificate_path, path.c_str());
    }
    RunExchanges(server, tls ? &parameters : nullptr);
    const std::vector<std::string> lines = Lines(sink);

    // At every level, with or without TLS, no line may hold the mark or the base64 Basic value.
    EXPECT_FALSE(AnyContains(lines, kMark)) << Holding(lines, kMark);
    EXPECT_FALSE(AnyContains(lines, kBasic)) << Holding(lines, kBasic);
    EXPECT_EQ(!lines.empty(), c.text);
    EXPECT_EQ(AnyStartsWith(lines, "* "), c.text);
    // ">= " starts an outgoing header block, shown whole with its request line from the headers
    // level on.
    EXPECT_EQ(AnyStartsWith(lines, ">= GET /v1/AUTH_a/c?format=xml HTTP/1.1\r\n"), c.headers);
    EXPECT_EQ(AnyContains(lines, "\r\nX-Auth-Token:\r\n"), c.headers)
        << "name kept, value withheld";
    EXPECT_EQ(AnyStartsWith(lines, "<= X-Storage-Token:"), c.headers);
    EXPECT_EQ(AnyStartsWith(lines, "<= X-Subject-Token:"), c.headers);
    EXPECT_EQ(AnyStartsWith(lines, std::string("<== ") + "<?xml version"), c.xml_bodies);
    // The listing body arrives in pieces, so a later piece starting with the closing tags, or any
    // line with the end tag, proves the rest of the XML body is shown too.
    EXPECT_EQ(AnyStartsWith(lines, "<== </name></object></container>") ||
                  AnyContains(lines, "</container>"),
              c.xml_bodies)
        << "later pieces of an XML body";
    // Non-XML bodies are shown only at the all level; at xml they appear as "...".
    EXPECT_EQ(AnyStartsWith(lines, "==> plain upload\n"), c.all_bodies);
    EXPECT_EQ(AnyStartsWith(lines, "<== plain answer\n"), c.all_bodies);
    // "..." stays from xml up, all included, because the secret request's body and its JSON answer
    // are always withheld.
    EXPECT_EQ(AnyStartsWith(lines, "==> ...\n"), c.xml_bodies) << "secret or non-XML bodies";
    EXPECT_EQ(AnyStartsWith(lines, "<== ...\n"), c.xml_bodies);
    // Lines starting "<=== " appear only over TLS, and only at the all level.
    if (tls) {
        EXPECT_EQ(AnyStartsWith(lines, "<=== "), c.all_bodies);
    }
}

TEST(ClientTraceTest, EachLevelShowsItsPartAndNoCredentialValue) {
    for (const LevelCase& c : kLevels) CheckLevel(c, false);
}

TEST(ClientTraceTest, EachLevelOverTlsShowsNoCredentialValue) {
    for (const LevelCase& c : kLevels) CheckLevel(c, true);
}

}  // namespace
}  // namespace Testing
}  // namespace Http
}  // namespace Network
