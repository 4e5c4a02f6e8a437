/*
 * Tests AccountLogic: joining its storage path with request paths, when a cached token is kept or
 * renewed against an injected clock, how expiry text from the Keystone v3 provider is read in a
 * zone west of UTC, and that concurrent requests share one renewal. ScriptedProvider and
 * GatedProvider stand in for the identity service where its answers do not matter; HttpStandIn
 * servers play the identity service and the object store where they do.
 */
#include "core/network/storage/swift/client/account_logic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/swift/client/keystone_v3_token_provider.h"
#include "tests/core/network/storage/common/rest/rest_test_support.h"
#include "tests/support/http_stand_in.h"
#include "tests/support/time_zone_scope.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace {

// Tokens whose expiry the test sets, against a clock the test moves.
class ScriptedProvider final : public AuthTokenProvider {
public:
    // Call N returns "token-N" with the expiry the test set, so the token a request carries shows
    // how many renewals have happened.
    AuthToken GetToken() override {
        const int call = ++calls_;
        AuthToken token;
        token.token = "token-" + std::to_string(call);
        token.expiry = expiry_;
        return token;
    }
    Common::DateTime expiry_;
    std::atomic<int> calls_{0};
};

TEST(SwiftAccountLogicTest, StoragePathAndUrls) {
    struct Case {
        const char* storage_path;
        const char* path;
        const char* url;
    };
    // A missing slash is added between storage path and path and a doubled one is avoided; an
    // empty storage path leaves the path as it is, and an empty path gives the storage path with
    // its trailing slash.
    const Case kCases[] = {
        {"/swift/acct", "/c/o", "/swift/acct/c/o"},
        {"/swift/acct", "c/o", "/swift/acct/c/o"},
        {"/swift/acct/", "/c/o", "/swift/acct/c/o"},
        {"", "/c", "/c"},
        {"/v1/AUTH_x", "", "/v1/AUTH_x/"},
    };
    for (const Case& c : kCases) {
        AccountLogic logic(c.storage_path, std::make_shared<ScriptedProvider>());
        EXPECT_EQ(logic.GetUrl(c.path), c.url) << c.storage_path << " " << c.path;
    }
    // storage_path() always ends in a slash, and a null provider is accepted for this.
    EXPECT_EQ(AccountLogic("/swift/acct", nullptr).storage_path(), "/swift/acct/");
}

TEST(SwiftAccountLogicTest, TokenIsKeptWhileMoreThan299999MsRemain) {
    const Common::DateTime start(Common::DateTimeKind::Local, 2026, 12, 14, 12, 0, 0, 0);
    Common::DateTime now = start;
    auto provider = std::make_shared<ScriptedProvider>();
    provider->expiry_ = start.PlusMilliseconds(3600 * 1000);
    // The clock captures now by reference, so each change to now moves the logic's clock.
    AccountLogic logic("/v1/a", provider, [&] { return now; });

    EXPECT_EQ(logic.RefreshToken(), "token-1") << "the first request always fetches a token";
    struct Step {
        std::int64_t remaining_ms;
        const char* token;
    };
    // The clock moves so that this much of the token's life remains.
    const Step kSteps[] = {{300001, "token-1"}, {300000, "token-1"}, {299999, "token-2"}};
    for (const Step& step : kSteps) {
        // Trace for the last step: now becomes the expiry minus 299,999 ms, under the 300,000 the
        // logic keeps as a margin, so a renewal gives "token-2"; at exactly 300,000 "token-1" is
        // kept.
        now = provider->expiry_.PlusMilliseconds(-step.remaining_ms);
        EXPECT_EQ(logic.RefreshToken(), step.token) << step.remaining_ms;
    }
}

TEST(SwiftAccountLogicTest, TokenWithoutExpiryIsRenewedEveryTime) {
    // A default DateTime counts as no expiry, so both calls renew.
    auto provider = std::make_shared<ScriptedProvider>();  // expiry not valid
    AccountLogic logic("/v1/a", provider);
    logic.RefreshToken();
    logic.RefreshToken();
    EXPECT_EQ(provider->calls_, 2);
}

// The identity service hands out tokens that expired an hour before the
// account logic's clock, at 01:00 UTC. Ten hours west of UTC their date's
// local midnight is 10:00 UTC, eight hours ahead: an expiry whose time part
// the format refuses must not fall back to it, or the expired token would be
// sent to the store again and again.
TEST(SwiftAccountLogicTest, ATokenThatExpiredIsRenewedBeforeEachRequestWhateverItsExpiryText) {
    Network::Testing::TimeZoneScope zone(Network::Testing::kZoneWestOfUtc);
    const Common::DateTime now =
        Common::DateTime(Common::DateTimeKind::Utc, 2026, 12, 14, 2, 0, 0, 0).ToLocal();
    // 02:00 UTC minus ten hours is 16:00 local on the previous day.
    ASSERT_EQ(now.Hour(), 16) << "the zone in force is ten hours west of UTC";
    const char* const kExpiries[] = {
        "2026-12-14T01:00:00.000000Z",     // as the identity service writes it
        "2026-12-14T01:00:00.000000+0000", // a zone the format refuses
    };
    constexpr int kRequests = 3;
    for (const char* expires_at : kExpiries) {
        SCOPED_TRACE(expires_at);
        Network::Testing::HttpStandIn identity;
        for (int i = 1; i <= kRequests; ++i) {
            // One fresh token per request; the identity service answers 201 with the token in
            // X-Subject-Token.
            identity.Enqueue(Network::Testing::HttpAnswer(201)
                                 .Header("X-Subject-Token", "token-" + std::to_string(i))
                                 .Body(std::string("{\"token\": {\"expires_at\": \"") + expires_at + "\"}}"));
        }
        Network::Testing::HttpStandIn store;
        store.SetDefaultAnswer(Network::Testing::HttpAnswer(204));

        auto provider = std::make_shared<Keystone::ApiV3::AuthTokenProvider>(
            Storage::Testing::MakeHttpClient(identity.Url()), "{\"auth\": {}}");
        auto context = std::make_shared<ConnectionContext>();
        // The clock is fixed an hour after both expiries, so each token is stale as soon as it
        // arrives.
        context->account_logic = std::make_shared<AccountLogic>("/v1/AUTH_test", provider, [now] { return now; });
        context->http_client = Storage::Testing::MakeHttpClient(store.Url());
        context->traits = CreateTraits();
        context->task_manager = CreateTaskManager();

        for (int i = 1; i <= kRequests; ++i) {
            RequestHead request(context.get(), "/c/o");
            request.Perform();
            EXPECT_EQ(request.GetStatus(), 204);
        }
        // Three requests bring three renewals, and the store sees tokens 1, 2 and 3 in turn.
        EXPECT_EQ(identity.Requests().size(), static_cast<std::size_t>(kRequests)) << "one renewal per request";
        const auto sent = store.Requests();
        ASSERT_EQ(sent.size(), static_cast<std::size_t>(kRequests));
        for (int i = 0; i < kRequests; ++i) {
            EXPECT_EQ(sent[i].HeaderValue("X-Auth-Token"), "token-" + std::to_string(i + 1));
        }
    }
}

// Holds every renewal until released, counting how many run at once.
class GatedProvider final : public AuthTokenProvider {
public:
    // Records the peak number of concurrent calls: the compare-exchange raises most_at_once_ only
    // while this call's count is higher, and a failed exchange reloads seen before trying again.
    AuthToken GetToken() override {
        const int now_running = ++running_;
        int seen = most_at_once_;
        while (now_running > seen && !most_at_once_.compare_exchange_weak(seen, now_running)) {
        }
        ++calls_;
        {
            std::unique_lock<std::mutex> hold(mutex_);
            entered_.notify_all();
            // Each call waits up to ten seconds for Open, then returns one shared token that stays
            // valid for an hour, so no further renewal is due.
            released_.wait_for(hold, std::chrono::seconds(10), [this] { return open_; });
        }
        --running_;
        AuthToken token;
        token.token = "shared";
        token.expiry = Common::DateTime::NowLocal().PlusMilliseconds(3600 * 1000);
        return token;
    }
    bool WaitEntered() {
        std::unique_lock<std::mutex> hold(mutex_);
        // True once the first call has been counted, so the test knows a renewal is held at the
        // gate.
        return entered_.wait_for(hold, std::chrono::seconds(10), [this] { return calls_ > 0; });
    }
    void Open() {
        std::lock_guard<std::mutex> hold(mutex_);
        open_ = true;
        released_.notify_all();
    }
    std::atomic<int> calls_{0};
    std::atomic<int> running_{0};
    std::atomic<int> most_at_once_{0};

private:
    std::mutex mutex_;
    std::condition_variable entered_;
    std::condition_variable released_;
    bool open_ = false;
};

TEST(SwiftAccountLogicTest, ThreadsThatFindTheTokenDueWaitForOneRenewal) {
    Network::Testing::HttpStandIn stand_in;
    stand_in.SetDefaultAnswer(Network::Testing::HttpAnswer(204));
    auto provider = std::make_shared<GatedProvider>();
    auto context = Storage::Testing::MakeContext(Storage::Testing::MakeHttpClient(stand_in.Url()), provider);
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < kThreads; ++i) {
        // Eight requests start with no token; only one may fetch it while the rest wait for that
        // renewal.
        threads.emplace_back([&] {
            RequestHead request(context.get(), "/c/o");
            request.Perform();
            if (request.GetStatus() != 204) ++failures;
        });
    }
    ASSERT_TRUE(provider->WaitEntered());
    // Let the others reach the token; none may start a renewal of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    provider->Open();
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    // One call and a peak of one show that no second renewal started, and every request sent the
    // single shared token.
    EXPECT_EQ(provider->calls_, 1);
    EXPECT_EQ(provider->most_at_once_, 1);
    const auto requests = stand_in.Requests();
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(kThreads));
    for (const auto& sent : requests) EXPECT_EQ(sent.HeaderValue("X-Auth-Token"), "shared");
}

}  // namespace
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
