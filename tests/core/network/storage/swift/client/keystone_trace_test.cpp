// The HTTP trace of the identity exchanges at every CURL_TRACE_LEVEL: it
// shows what the level asks for, but no password, key or token value.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/network/storage/swift/client/keystone_exchange.h"
#include "core/network/storage/swift/client/keystone_v1_token_provider.h"
#include "core/network/storage/swift/client/keystone_v2_token_provider.h"
#include "core/network/storage/swift/client/keystone_v3_token_provider.h"
#include "tests/core/common/recording_trace_sink.h"
#include "tests/core/network/curl_client/client_test_support.h"
#include "tests/support/http_stand_in.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {
namespace {

using Http::Testing::MakeClient;
using Network::Testing::HttpAnswer;
using Network::Testing::HttpStandIn;

// Every credential below holds this mark, and nothing else does.
constexpr char kMark[] = "SECRET";

class TraceLevelScope {
public:
    explicit TraceLevelScope(const char* level) { setenv("CURL_TRACE_LEVEL", level, 1); }
    ~TraceLevelScope() { unsetenv("CURL_TRACE_LEVEL"); }
};

std::vector<std::string> Lines(const Common::RecordingTraceSink& sink) {
    std::vector<std::string> lines;
    for (const auto& message : sink.Messages()) {
        std::string text;
        for (char16_t unit : message.text) text += static_cast<char>(unit);  // traced Latin-1
        lines.push_back(text);
    }
    return lines;
}

bool AnyStartsWith(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& line : lines) {
        if (line.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

// The lines that hold the text, for failure messages; empty when none does.
std::string Holding(const std::vector<std::string>& lines, const std::string& text) {
    std::string found;
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) found += "[" + line + "]\n";
    }
    return found;
}

// One token request of each version, each answered with credentials in
// headers and body; the body pieces come apart, so that every later piece
// of a body is traced (or withheld) too.
void RunExchanges(HttpStandIn& server) {
    const auto pieces = std::chrono::milliseconds(10);
    server.Enqueue(HttpAnswer(201)
                       .Header("X-Subject-Token", "tok-SECRET-1")
                       .Header("Content-Type", "application/json")
                       .Body("{\"token\": {\"expires_at\": \"2026-12-14T09:53:10Z\","
                             " \"audit_ids\": [\"SECRET-2\"]}}")
                       .BodyInPieces(16, pieces));
    server.Enqueue(HttpAnswer(200)
                       .Header("Content-Type", "application/json")
                       .Body("{\"access\": {\"token\": {\"id\": \"tok-SECRET-3\"}}}")
                       .BodyInPieces(16, pieces));
    server.Enqueue(HttpAnswer(200)
                       .Header("X-Auth-Token", "tok-SECRET-4")
                       .Header("X-Storage-Token", "tok-SECRET-4")
                       .Header("X-Auth-Token-Expires", "3600")
                       .Body("{\"storage\": {\"public\": \"http://127.0.0.1:1/v1/SECRET-5\"}}")
                       .BodyInPieces(16, pieces));

    std::shared_ptr<Http::Client> client = MakeClient(server.Url());
    ApiV3::AuthTokenProvider v3(
        client, "{\"auth\": {\"identity\": {\"password\": {\"user\": {\"password\": "
                "\"pw-SECRET-6\"}}}}}\n");
    EXPECT_EQ(v3.GetToken().token, "tok-SECRET-1");
    ApiV2::AuthTokenProvider v2(
        client, "{\"auth\": {\"passwordCredentials\": {\"password\": \"pw-SECRET-7\"}}}\n");
    EXPECT_EQ(v2.GetToken().token, "tok-SECRET-3");
    ApiV1::AuthTokenProvider v1(client, "test:tester", "key-SECRET-8");
    EXPECT_EQ(v1.GetToken().token, "tok-SECRET-4");
}

TEST(KeystoneTraceTest, NoLevelShowsAPasswordKeyOrToken) {
    const struct {
        const char* level;
        bool headers;
        bool bodies;
    } cases[] = {
        {"info", false, false},
        {"headers", true, false},
        {"xml", true, true},
        {"all", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        const TraceLevelScope level(c.level);
        Common::RecordingTraceSink sink;
        HttpStandIn server;
        RunExchanges(server);
        const std::vector<std::string> lines = Lines(sink);

        ASSERT_FALSE(lines.empty()) << "the trace is on";
        EXPECT_EQ(Holding(lines, kMark), "");
        EXPECT_TRUE(AnyStartsWith(lines, "* "));
        EXPECT_EQ(AnyStartsWith(lines, ">= POST /v3/auth/tokens HTTP/1.1\r\n"), c.headers);
        EXPECT_EQ(AnyStartsWith(lines, ">= GET /auth/v1.0/ HTTP/1.1\r\n"), c.headers);
        EXPECT_EQ(Holding(lines, "\r\nX-Auth-Key:\r\n").empty(), !c.headers)
            << "the key's name kept, its value withheld";
        EXPECT_EQ(AnyStartsWith(lines, "<= X-Subject-Token:"), c.headers);
        EXPECT_EQ(AnyStartsWith(lines, "<= X-Auth-Token:"), c.headers);
        // Identity bodies never show more than "..." in either direction.
        EXPECT_EQ(AnyStartsWith(lines, "==> ...\n"), c.bodies);
        EXPECT_EQ(AnyStartsWith(lines, "<== ...\n"), c.bodies);
        EXPECT_FALSE(AnyStartsWith(lines, "==> {"));
        EXPECT_FALSE(AnyStartsWith(lines, "<== {"));
    }
}

}  // namespace
}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
