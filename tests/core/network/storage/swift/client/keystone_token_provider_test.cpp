// The token providers of the three versions against the HTTP stand-in:
// tokens, expiry times, members of the wrong type, and calls from several
// threads at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/common/date_time.h"
#include "core/network/storage/swift/client/keystone_v1_token_provider.h"
#include "core/network/storage/swift/client/keystone_v2_token_provider.h"
#include "core/network/storage/swift/client/keystone_v3_token_provider.h"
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
using Testing::IsUnsupportedAnswer;

constexpr auto kBound = std::chrono::seconds(10);
// The v3 and v2 providers post this body, and the tests check that it reaches the server byte for
// byte.
const char kBody[] = "{\"auth\": {}}\n";

// 2026-12-14 09:53:10 UTC.
std::int64_t ExpectedInstant() {
    // Every valid expiry string in these cases names this one instant, given in UTC seconds since
    // the epoch.
    return Common::DateTime(Common::DateTimeKind::Utc, 2026, 12, 14, 9, 53, 10, 0).ToUnixTime();
}

std::shared_ptr<Swift::AuthTokenProvider> V3(HttpStandIn& server) {
    return std::make_shared<ApiV3::AuthTokenProvider>(MakeClient(server.Url()), kBody);
}

std::shared_ptr<Swift::AuthTokenProvider> V2(HttpStandIn& server) {
    return std::make_shared<ApiV2::AuthTokenProvider>(MakeClient(server.Url()), kBody);
}

// Version 1 takes a user and a key in place of a request body.
std::shared_ptr<Swift::AuthTokenProvider> V1(HttpStandIn& server) {
    return std::make_shared<ApiV1::AuthTokenProvider>(MakeClient(server.Url()), "test:tester",
                                                      "key");
}

TEST(KeystoneTokenProviderTest, VersionThreeTakesTheSubjectTokenAndExpiresAt) {
    // Version 3 takes the token only from the X-Subject-Token header, matched in any case. It
    // takes the expiry only from token.expires_at in the body. A missing header gives an empty
    // token, not an error. A missing, null or unreadable expires_at gives an invalid expiry, and
    // so does a null token. Fractional seconds parse to the same instant.
    const struct {
        const char* name;
        const char* header;  // null: none
        std::string body;
        const char* token;
        bool valid;
    } cases[] = {
        {"both", "X-Subject-Token",
         "{\"token\": {\"expires_at\": \"2026-12-14T09:53:10.000000Z\"}}", "tok-3", true},
        {"header in lower case", "x-subject-token",
         "{\"token\": {\"expires_at\": \"2026-12-14T09:53:10Z\"}}", "tok-3", true},
        {"no header", nullptr, "{\"token\": {\"expires_at\": \"2026-12-14T09:53:10Z\"}}", "",
         true},
        {"no expires_at", "X-Subject-Token", "{\"token\": {}}", "tok-3", false},
        {"null expires_at", "X-Subject-Token", "{\"token\": {\"expires_at\": null}}", "tok-3",
         false},
        {"expires_at no date", "X-Subject-Token", "{\"token\": {\"expires_at\": \"soon\"}}",
         "tok-3", false},
        {"null token", "X-Subject-Token", "{\"token\": null}", "tok-3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpStandIn server;
        // Version 3 answers with 201.
        HttpAnswer answer(201);
        if (c.header != nullptr) answer.Header(c.header, "tok-3");
        server.Enqueue(answer.Body(c.body));
        const AuthToken token = V3(server)->GetToken();
        EXPECT_EQ(token.token, c.token);
        EXPECT_EQ(token.expiry.IsValid(), c.valid);
        if (c.valid) {
            EXPECT_EQ(token.expiry.ToUnixTime(), ExpectedInstant());
        }
        ASSERT_TRUE(server.WaitForRequests(1, kBound));
        EXPECT_EQ(server.Requests()[0].target, "/v3/auth/tokens");
        EXPECT_EQ(server.Requests()[0].body, kBody);
    }
}

TEST(KeystoneTokenProviderTest, VersionTwoTakesTheIdAndExpiresOfTheToken) {
    // Version 2 reads both values under access.token in the body. A missing id gives an empty
    // token. A missing expires gives an invalid expiry. A null token gives both an empty token and
    // an invalid expiry, and raises no error.
    const struct {
        const char* name;
        std::string body;
        const char* token;
        bool valid;
    } cases[] = {
        {"both",
         "{\"access\": {\"token\": {\"id\": \"tok-2\", \"expires\": \"2026-12-14T09:53:10Z\"},"
         " \"serviceCatalog\": []}}",
         "tok-2", true},
        {"no expires", "{\"access\": {\"token\": {\"id\": \"tok-2\"}}}", "tok-2", false},
        {"no id", "{\"access\": {\"token\": {\"expires\": \"2026-12-14T09:53:10Z\"}}}", "", true},
        {"null token", "{\"access\": {\"token\": null}}", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpStandIn server;
        // Version 2 answers with 200 and reads no header for its token.
        server.Enqueue(HttpAnswer(200).Body(c.body));
        const AuthToken token = V2(server)->GetToken();
        EXPECT_EQ(token.token, c.token);
        EXPECT_EQ(token.expiry.IsValid(), c.valid);
        if (c.valid) {
            EXPECT_EQ(token.expiry.ToUnixTime(), ExpectedInstant());
        }
        ASSERT_TRUE(server.WaitForRequests(1, kBound));
        // Version 2 posts to a different path than version 3.
        EXPECT_EQ(server.Requests()[0].target, "/v2.0/tokens");
    }
}

// Members where text (or an object) is expected but something else stands
// fail as the identity error, never as jsoncpp's own exception.
TEST(KeystoneTokenProviderTest, MembersOfTheWrongTypeFailAtTheirOwnSite) {
    // The line field is the source position at which the identity error must be raised. Version 3
    // has one site for a token that is not an object and another for an expires_at that is not
    // text. Version 2 has one site each for token, id and expires.
    const struct {
        bool v3;
        std::string body;
        std::uint32_t line;
    } cases[] = {
        {true, "{\"token\": \"tok\"}", 898},
        {true, "{\"token\": 5}", 898},
        {true, "{\"token\": [{\"expires_at\": \"2026-12-14T09:53:10Z\"}]}", 898},
        {true, "{\"token\": true}", 898},
        {true, "{\"token\": {\"expires_at\": 1797155590}}", 901},
        {true, "{\"token\": {\"expires_at\": {\"at\": \"2026-12-14T09:53:10Z\"}}}", 901},
        {true, "{\"token\": {\"expires_at\": [\"2026-12-14T09:53:10Z\"]}}", 901},
        {true, "{\"token\": {\"expires_at\": false}}", 901},
        {false, "{\"access\": {\"token\": \"tok\"}}", 638},
        {false, "{\"access\": {\"token\": [{\"id\": \"tok\"}]}}", 638},
        {false, "{\"access\": {\"token\": 1.5}}", 638},
        {false, "{\"access\": {\"token\": {\"id\": 42}}}", 641},
        {false, "{\"access\": {\"token\": {\"id\": {\"v\": \"tok\"}}}}", 641},
        {false, "{\"access\": {\"token\": {\"id\": [\"tok\"]}}}", 641},
        {false, "{\"access\": {\"token\": {\"id\": \"tok\", \"expires\": 1797155590}}}", 644},
        {false, "{\"access\": {\"token\": {\"id\": \"tok\", \"expires\": []}}}", 644},
        {false, "{\"access\": {\"token\": {\"id\": \"tok\", \"expires\": {}}}}", 644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        HttpStandIn server;
        // Every answer succeeds and carries a subject token header, so only the wrong member type
        // in the body can cause the failure.
        server.Enqueue(HttpAnswer(c.v3 ? 201 : 200).Header("X-Subject-Token", "t").Body(c.body));
        std::shared_ptr<Swift::AuthTokenProvider> provider = c.v3 ? V3(server) : V2(server);
        Common::Error error;
        // An exception escaping ErrorOf fails this expectation instead of aborting the whole test.
        EXPECT_NO_THROW(error = ErrorOf([&] { provider->GetToken(); }));
        EXPECT_TRUE(IsUnsupportedAnswer(error, "GetToken", c.line));
    }
}

TEST(KeystoneTokenProviderTest, ExchangeFailuresReachTheCaller) {
    // A 401 must fail in MakeRequest for all three versions. Each version has its own expected
    // site.
    const struct {
        int version;
        std::string body;
        std::uint32_t line;
    } cases[] = {
        {3, "{\"error\": {\"code\": 401}}", 887},
        {2, "{\"error\": {\"code\": 401}}", 615},
        {1, "", 348},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        HttpStandIn server;
        // The answer carries version 1's token and expiry headers. A provider that read them
        // despite the 401 status would therefore return a token instead of raising the error.
        server.Enqueue(HttpAnswer(401)
                           .Header("X-Auth-Token", "tok-1")
                           .Header("X-Auth-Token-Expires", "3600")
                           .Body(c.body));
        std::shared_ptr<Swift::AuthTokenProvider> provider =
            c.version == 3 ? V3(server) : c.version == 2 ? V2(server) : V1(server);
        EXPECT_TRUE(IsUnsupportedAnswer(ErrorOf([&] { provider->GetToken(); }), "MakeRequest",
                                        c.line));
    }
}

TEST(KeystoneTokenProviderTest, VersionOneExpiresAfterTheAnnouncedSeconds) {
    // The expiry is the time of the call plus the announced seconds. A missing, empty, zero,
    // non-numeric or negative value gives a lifetime of zero, so the token expires at the moment
    // of the call.
    const struct {
        const char* expires;  // null: no header
        std::int64_t lifetime_ms;
        bool valid;
    } cases[] = {
        {nullptr, 0, true},
        {"3600", 3600 * 1000, true},
        {"86397", 86397 * 1000, true},
        {"0", 0, true},
        {"", 0, true},
        {"soon", 0, true},
        {"-5", 0, true},
        // Beyond any representable instant: not valid, so the token is
        // treated as expired rather than as everlasting.
        {"18446744073709551", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expires != nullptr ? c.expires : "(none)");
        HttpStandIn server;
        HttpAnswer answer(200);
        answer.Header("X-Auth-Token", "tok-1");
        if (c.expires != nullptr) answer.Header("X-Auth-Token-Expires", c.expires);
        server.Enqueue(answer.Body("{\"storage\": {}}"));
        std::shared_ptr<Swift::AuthTokenProvider> provider = V1(server);
        // The call is bracketed by two clock readings because its exact time is unknown. With
        // "3600", the expiry must lie between before plus 3,600,000 ms and after plus 3,600,000
        // ms.
        const Common::DateTime before = Common::DateTime::NowUtc();
        const AuthToken token = provider->GetToken();
        const Common::DateTime after = Common::DateTime::NowUtc();
        EXPECT_EQ(token.token, "tok-1");
        ASSERT_EQ(token.expiry.IsValid(), c.valid);
        // An invalid expiry has no instant to compare against the clock readings.
        if (!c.valid) continue;
        EXPECT_GE(Common::DateTime::DiffMs(token.expiry, before), c.lifetime_ms);
        EXPECT_LE(Common::DateTime::DiffMs(token.expiry, after), c.lifetime_ms);
    }
}

TEST(KeystoneTokenProviderTest, VersionOneWithoutTokenHeaderGivesAnEmptyToken) {
    HttpStandIn server;
    // There is no X-Auth-Token header, so the token is empty. The expires header is spelled in
    // lower case and still yields a valid expiry.
    server.Enqueue(HttpAnswer(200).Header("x-auth-token-expires", "60").Body("{}"));
    const AuthToken token = V1(server)->GetToken();
    EXPECT_EQ(token.token, "");
    EXPECT_TRUE(token.expiry.IsValid());
}

TEST(KeystoneTokenProviderTest, EveryCallIsAFreshExchange) {
    HttpStandIn server;
    // Two answers with different tokens are queued. Getting "second" on the second call shows that
    // the first token is not cached. The missing expires_at does not affect the token.
    server.Enqueue(HttpAnswer(201).Header("X-Subject-Token", "first").Body("{\"token\": {}}"));
    server.Enqueue(HttpAnswer(201).Header("X-Subject-Token", "second").Body("{\"token\": {}}"));
    std::shared_ptr<Swift::AuthTokenProvider> provider = V3(server);
    EXPECT_EQ(provider->GetToken().token, "first");
    EXPECT_EQ(provider->GetToken().token, "second");
    ASSERT_TRUE(server.WaitForRequests(2, kBound));
    // Both requests carry the same body, unchanged by the first exchange.
    EXPECT_EQ(server.Requests()[1].body, kBody) << "the same body each time";
}

TEST(KeystoneTokenProviderTest, ProvidersKeepTheirClientAlive) {
    HttpStandIn server;
    server.Enqueue(HttpAnswer(200).Header("X-Auth-Token", "tok-1").Body("{}"));
    // The weak pointer watches the client without owning it. Once the only shared pointer is moved
    // into the provider, the client lives exactly as long as the provider.
    std::shared_ptr<Http::Client> client = MakeClient(server.Url());
    std::weak_ptr<Http::Client> watch = client;
    auto provider =
        std::make_shared<ApiV1::AuthTokenProvider>(std::move(client), "test:tester", "key");
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(provider->GetToken().token, "tok-1");
    // Releasing the provider drops the last owner, and the client goes with it.
    provider.reset();
    EXPECT_TRUE(watch.expired());
}

// Version 1, whose expiry needs no mktime: glibc guards its zone state with
// a lock of its own that ThreadSanitizer does not see, so parallel ISO
// parses (versions 3 and 2) would be reported there.
TEST(KeystoneTokenProviderTest, SeveralThreadsMayAskOneProviderAtOnce) {
    // Four threads making five calls each send 20 requests. The default answer serves all of them,
    // since nothing is queued.
    constexpr int kThreads = 4;
    constexpr int kCalls = 5;
    HttpStandIn server;
    server.SetDefaultAnswer(HttpAnswer(200)
                                .Header("X-Auth-Token", "tok-1")
                                .Header("X-Auth-Token-Expires", "3600")
                                .Body("{}"));
    std::shared_ptr<Swift::AuthTokenProvider> provider = V1(server);
    // Each thread writes only its own counter, so the threads share no written state. A caught
    // error is simply not counted and shows up as a short count for that thread.
    std::vector<int> good(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                try {
                    const AuthToken token = provider->GetToken();
                    if (token.token == "tok-1" && token.expiry.IsValid()) ++good[t];
                } catch (const Common::Error&) {
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(good[t], kCalls) << t;
    EXPECT_TRUE(server.WaitForRequests(kThreads * kCalls, kBound));
}

}  // namespace
}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
