#include "core/network/storage/swift/client/account_logic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/network/storage/common/rest/request.h"
#include "tests/core/network/storage/common/rest/rest_test_support.h"
#include "tests/support/http_stand_in.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace {

// Tokens whose expiry the test sets, against a clock the test moves.
class ScriptedProvider final : public AuthTokenProvider {
public:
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
    EXPECT_EQ(AccountLogic("/swift/acct", nullptr).storage_path(), "/swift/acct/");
}

TEST(SwiftAccountLogicTest, TokenIsKeptWhileMoreThan299999MsRemain) {
    const Common::DateTime start(Common::DateTimeKind::Local, 2026, 12, 14, 12, 0, 0, 0);
    Common::DateTime now = start;
    auto provider = std::make_shared<ScriptedProvider>();
    provider->expiry_ = start.PlusMilliseconds(3600 * 1000);
    AccountLogic logic("/v1/a", provider, [&] { return now; });

    EXPECT_EQ(logic.RefreshToken(), "token-1") << "the first request always fetches a token";
    struct Step {
        std::int64_t remaining_ms;
        const char* token;
    };
    // The clock moves so that this much of the token's life remains.
    const Step kSteps[] = {{300001, "token-1"}, {300000, "token-1"}, {299999, "token-2"}};
    for (const Step& step : kSteps) {
        now = provider->expiry_.PlusMilliseconds(-step.remaining_ms);
        EXPECT_EQ(logic.RefreshToken(), step.token) << step.remaining_ms;
    }
}

TEST(SwiftAccountLogicTest, TokenWithoutExpiryIsRenewedEveryTime) {
    auto provider = std::make_shared<ScriptedProvider>();  // expiry not valid
    AccountLogic logic("/v1/a", provider);
    logic.RefreshToken();
    logic.RefreshToken();
    EXPECT_EQ(provider->calls_, 2);
}

// Holds every renewal until released, counting how many run at once.
class GatedProvider final : public AuthTokenProvider {
public:
    AuthToken GetToken() override {
        const int now_running = ++running_;
        int seen = most_at_once_;
        while (now_running > seen && !most_at_once_.compare_exchange_weak(seen, now_running)) {
        }
        ++calls_;
        {
            std::unique_lock<std::mutex> hold(mutex_);
            entered_.notify_all();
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
