// The three authentication exchanges against the HTTP stand-in: the bytes
// on the wire, and every answer that must fail, with its raise site.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "core/network/storage/swift/client/keystone_exchange.h"
#include "tests/core/network/curl_client/client_test_support.h"
#include "tests/core/network/storage/swift/client/keystone_test_support.h"
#include "tests/support/http_stand_in.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {
namespace {

using Http::Testing::ErrorOf;
using Http::Testing::MakeClient;
using Network::Testing::HttpAnswer;
using Network::Testing::HttpStandIn;
using Network::Testing::RecordedRequest;
using Testing::IsUnsupportedAnswer;

constexpr auto kBound = std::chrono::seconds(10);

// The v3 request body in styled JSON; the wire test expects these exact bytes after the header
// block.
const std::string kV3Body =
    "{\n   \"auth\" : {\n      \"identity\" : {\n         \"methods\" : [ \"password\" ],\n"
    "         \"password\" : {\n            \"user\" : {\n               \"id\" : \"u1\",\n"
    "               \"password\" : \"pw\"\n            }\n         }\n      },\n"
    "      \"scope\" : null\n   }\n}\n";
// The v2 body, used the same way as kV3Body; its keys are in sorted order.
const std::string kV2Body =
    "{\n   \"auth\" : {\n      \"passwordCredentials\" : {\n         \"password\" : \"pw\",\n"
    "         \"username\" : \"u\"\n      },\n      \"tenantName\" : \"p\"\n   }\n}\n";

// A token member is all a v3 answer needs to succeed, so this minimal body serves as the success
// answer.
const char kV3Answer[] = "{\"token\": {\"expires_at\": \"2026-12-14T09:53:10.000000Z\"}}";
const char kV2Answer[] = "{\"access\": {\"token\": {\"id\": \"t2\"}}}";

enum class Version { kV3, kV2, kV1 };

// Gives the version a label for failure messages and SCOPED_TRACE.
const char* Name(Version version) {
    switch (version) {
        case Version::kV3:
            return "v3";
        case Version::kV2:
            return "v2";
        case Version::kV1:
            return "v1";
    }
    // Reached only for a value outside the three enumerators; it also gives the function a return
    // on every path.
    return "?";
}

// Runs the exchange of the version and returns its error (success when it
// throws none); the answers are dropped.
Common::Error Exchange(Version version, Http::Client& client) {
    return ErrorOf([&] {
        switch (version) {
            case Version::kV3:
                ApiV3::MakeRequest(client, kV3Body);
                break;
            case Version::kV2:
                ApiV2::MakeRequest(client, kV2Body);
                break;
            case Version::kV1:
                ApiV1::MakeRequest(client, "test:tester", "key");
                break;
        }
    });
}

// Builds the request head that v3 and v2 share. The headers appear in sorted order, and
// Content-Length is the body's byte count.
std::string V3Head(const std::string& target, std::uint16_t port, std::size_t length) {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nAccept: application/json\r\nContent-Length: " + std::to_string(length) +
           "\r\nContent-Type: application/json\r\n\r\n";
}

TEST(KeystoneExchangeTest, EachVersionOnTheWireByteForByte) {
    HttpStandIn server;
    // One answer per version, queued in the order the loop below makes its requests on the one
    // client.
    server.Enqueue(HttpAnswer(201).Body(kV3Answer));
    server.Enqueue(HttpAnswer(200).Body(kV2Answer));
    server.Enqueue(HttpAnswer(200).Body("{}"));
    std::shared_ptr<Http::Client> client = MakeClient(server.Url());
    for (Version version : {Version::kV3, Version::kV2, Version::kV1}) {
        EXPECT_TRUE(Exchange(version, *client).Succeeded()) << Name(version);
    }
    // Waits up to kBound for all three requests to be recorded before reading them.
    ASSERT_TRUE(server.WaitForRequests(3, kBound));
    const std::vector<RecordedRequest> seen = server.Requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].raw, V3Head("/v3/auth/tokens", server.Port(), kV3Body.size()) + kV3Body);
    // Version 2 posts the same head as version 3, differing only in the path and the length.
    EXPECT_EQ(seen[1].raw, V3Head("/v2.0/tokens", server.Port(), kV2Body.size()) + kV2Body);
    // Version 1 is a GET with an empty body; the user and key travel in the X-Auth-User and
    // X-Auth-Key headers, sorted after Content-Type.
    EXPECT_EQ(seen[2].raw, "GET /auth/v1.0/ HTTP/1.1\r\nHost: 127.0.0.1:" +
                               std::to_string(server.Port()) +
                               "\r\nAccept: application/json\r\nContent-Length: 0\r\n"
                               "Content-Type: application/json\r\nX-Auth-Key: key\r\n"
                               "X-Auth-User: test:tester\r\n\r\n");
}

// The fixed path is appended to the base URL unchanged, with no slash merging. A base ending in
// "/" gives "//v3/auth/tokens", and "/identity" prefixes the path.
TEST(KeystoneExchangeTest, ThePathIsJoinedToTheBaseUrlAsItIs) {
    const struct {
        const char* base_suffix;
        const char* target;
    } cases[] = {
        {"", "/v3/auth/tokens"},
        {"/", "//v3/auth/tokens"},
        {"/identity", "/identity/v3/auth/tokens"},
    };
    for (const auto& c : cases) {
        HttpStandIn server;
        server.Enqueue(HttpAnswer(201).Body(kV3Answer));
        std::shared_ptr<Http::Client> client = MakeClient(server.Url() + c.base_suffix);
        EXPECT_TRUE(Exchange(Version::kV3, *client).Succeeded()) << c.target;
        ASSERT_TRUE(server.WaitForRequests(1, kBound));
        EXPECT_EQ(server.Requests()[0].target, c.target);
    }
}

// One answer to feed a single exchange, and the outcome expected from it.
struct AnswerCase {
    const char* name;
    Version version;
    int status;
    std::string body;
    std::uint32_t line;  // 0: the exchange succeeds
};

std::vector<AnswerCase> AnswerCases() {
    const std::string v3_error =
        "{\"error\": {\"code\": 401, \"message\": \"The request you have made requires "
        "authentication.\", \"title\": \"Unauthorized\"}}";
    const std::string html = "<html><body><h1>401 Unauthorized</h1></body></html>";
    // 5000 nested arrays: the exchange refuses this body, and it shares its failure site with the
    // bodies that do not parse.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    // Each case is judged by body alone. A v3 body with a token member succeeds even at status 500
    // or beside "error", and v2 succeeds at 404. For v1, any parsable JSON root succeeds. Cases
    // sharing a nonzero value fail at the same site: v3 groups unreadable bodies, bare strings and
    // comments apart from "error" and from missing tokens. v2 separates unreadable bodies, missing
    // or empty access, non-object access, access with error, and access without token.
    return {
        // Version 3: the status is never looked at.
        {"v3 token with status 500", Version::kV3, 500, kV3Answer, 0},
        {"v3 token and error", Version::kV3, 200, "{\"error\": 1, \"token\": null}", 0},
        {"v3 error with status 401", Version::kV3, 401, v3_error, 887},
        {"v3 html with status 401", Version::kV3, 401, html, 876},
        {"v3 empty body", Version::kV3, 201, "", 876},
        {"v3 comment", Version::kV3, 201, "/* c */ {\"token\": {}}", 876},
        {"v3 string root", Version::kV3, 201, "\"token\"", 876},
        {"v3 nesting too deep", Version::kV3, 201, deep, 876},
        {"v3 neither token nor error", Version::kV3, 201, "{\"tokens\": {}}", 892},
        {"v3 array root", Version::kV3, 201, "[{\"token\": {}}]", 892},
        // Version 2.
        {"v2 access with token, status 404", Version::kV2, 404, kV2Answer, 0},
        {"v2 not json", Version::kV2, 404, html, 608},
        {"v2 only error", Version::kV2, 401, "{\"error\": {\"code\": 401}}", 615},
        {"v2 access null", Version::kV2, 200, "{\"access\": null}", 615},
        {"v2 access empty object", Version::kV2, 200, "{\"access\": {}}", 615},
        {"v2 access empty array", Version::kV2, 200, "{\"access\": []}", 615},
        {"v2 array root", Version::kV2, 200, "[{\"access\": {\"token\": {}}}]", 615},
        {"v2 access text", Version::kV2, 200, "{\"access\": \"token\"}", 618},
        {"v2 access number", Version::kV2, 200, "{\"access\": 0}", 618},
        {"v2 access true", Version::kV2, 200, "{\"access\": true}", 618},
        {"v2 access array", Version::kV2, 200, "{\"access\": [{\"token\": {}}]}", 618},
        {"v2 access with error", Version::kV2, 200, "{\"access\": {\"error\": {}}}", 625},
        {"v2 access without token", Version::kV2, 200, "{\"access\": {\"user\": {}}}", 630},
        // Version 1: only the body's syntax counts.
        {"v1 any object", Version::kV1, 401, "{\"error\": 1}", 0},
        {"v1 array", Version::kV1, 200, "[]", 0},
        {"v1 empty body", Version::kV1, 200, "", 348},
        {"v1 html", Version::kV1, 401, html, 348},
    };
}

TEST(KeystoneExchangeTest, AnswersAreJudgedByTheirContentAlone) {
    for (const AnswerCase& c : AnswerCases()) {
        SCOPED_TRACE(c.name);
        HttpStandIn server;
        // Both token headers are present in every case, so a failure can only come from the status
        // or the body.
        server.Enqueue(HttpAnswer(c.status)
                           .Header("X-Subject-Token", "t3")
                           .Header("X-Auth-Token", "t1")
                           .Body(c.body));
        std::shared_ptr<Http::Client> client = MakeClient(server.Url());
        const Common::Error error = Exchange(c.version, *client);
        if (c.line == 0) {
            EXPECT_TRUE(error.Succeeded()) << Common::ErrorToString(error);
        } else {
            // A nonzero value is checked by IsUnsupportedAnswer together with the name
            // MakeRequest.
            EXPECT_TRUE(IsUnsupportedAnswer(error, "MakeRequest", c.line));
        }
        // The single queued answer and a count of one request show that a failed answer is not
        // retried.
        EXPECT_EQ(server.Requests().size(), 1u) << "one attempt, no retry";
    }
}

// The v3 subject token is read from the header whatever its letter case. A missing header gives an
// empty string, not a failure.
TEST(KeystoneExchangeTest, VersionThreeAnswersTheSubjectTokenAndTheTokenMember) {
    const struct {
        const char* header;  // null: none
        const char* token;
    } cases[] = {{"X-Subject-Token", "t3"}, {"x-subject-token", "t3"}, {nullptr, ""}};
    for (const auto& c : cases) {
        HttpStandIn server;
        HttpAnswer answer(201);
        if (c.header != nullptr) answer.Header(c.header, "t3");
        server.Enqueue(answer.Body("{\"token\": {\"methods\": [\"password\"]}, \"x\": 1}"));
        std::shared_ptr<Http::Client> client = MakeClient(server.Url());
        const ApiV3::TokenAnswer got = ApiV3::MakeRequest(*client, kV3Body);
        EXPECT_EQ(got.subject_token, c.token);
        EXPECT_EQ(got.token["methods"][0].asString(), "password");
        // The returned token is the root's token member, so sibling keys such as "x" are left out.
        EXPECT_FALSE(got.token.isMember("x")) << "the token member only";
    }
}

TEST(KeystoneExchangeTest, VersionTwoAnswersTheAccessMember) {
    HttpStandIn server;
    server.Enqueue(HttpAnswer(200).Body(
        "{\"access\": {\"token\": {\"id\": \"t2\"}, \"serviceCatalog\": []}, \"x\": 1}"));
    std::shared_ptr<Http::Client> client = MakeClient(server.Url());
    // Version 2 returns the access member itself, not the whole root object.
    const Json::Value access = ApiV2::MakeRequest(*client, kV2Body);
    EXPECT_EQ(access["token"]["id"].asString(), "t2");
    EXPECT_TRUE(access["serviceCatalog"].isArray());
}

TEST(KeystoneExchangeTest, VersionOneAnswersEveryHeaderAndTheParsedBody) {
    HttpStandIn server;
    server.Enqueue(HttpAnswer(200)
                       .Header("x-auth-token", "t1")
                       .Header("X-Storage-Url", "http://127.0.0.1:1/v1/AUTH_a")
                       .Body("{\"storage\": {\"public\": \"http://127.0.0.1:1/v1/AUTH_a\"}}"));
    std::shared_ptr<Http::Client> client = MakeClient(server.Url());
    const ApiV1::Answer answer = ApiV1::MakeRequest(*client, "u", "k");
    // Header lookups on the answer match names in either letter case, both ways round.
    EXPECT_EQ(answer.headers.at("X-Auth-Token"), "t1");
    EXPECT_EQ(answer.headers.at("x-storage-url"), "http://127.0.0.1:1/v1/AUTH_a");
    EXPECT_EQ(answer.body["storage"]["public"].asString(), "http://127.0.0.1:1/v1/AUTH_a");
}

TEST(KeystoneExchangeTest, TransportFailuresPassUnchanged) {
    std::string closed_url;
    {
        HttpStandIn gone;
        closed_url = gone.Url();
    }
    // An arbitrary error whose record must come back from every version's exchange unaltered.
    const Common::Error stored(0x2260023, Common::MakeErrorLocation("tests/stored", "Stored", 1));
    for (Version version : {Version::kV3, Version::kV2, Version::kV1}) {
        SCOPED_TRACE(Name(version));
        std::shared_ptr<Http::Client> refused = MakeClient(closed_url);
        EXPECT_TRUE(Http::Testing::IsTransportError(Exchange(version, *refused), 7));

        HttpStandIn server;
        std::shared_ptr<Http::Client> client = MakeClient(server.Url());
        // With an error already set on the client, the exchange returns that error and sends
        // nothing, as the empty request list confirms.
        client->SetError(stored);
        const Common::Error error = Exchange(version, *client);
        EXPECT_EQ(error.Record(), stored.Record()) << "the very same error";
        EXPECT_TRUE(server.Requests().empty());
    }
}

}  // namespace
}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
