// Storage requests against the real object store and identity service of
// the test bed (scripts/with-testbed): tokens from Keystone v3 carried in
// "X-Auth-Token" and renewed when due, a missing object, and the trace.
#include "core/network/storage/common/rest/request.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/network/storage/common/rest/response_receiver.h"
#include "core/network/storage/swift/client/account_logic.h"
#include "tests/core/common/recording_trace_sink.h"
#include "tests/core/common/sync_test_support.h"
#include "tests/core/network/storage/common/rest/rest_test_support.h"
#include "tests/core/network/storage/common/rest/testbed_context.h"
#include "tests/support/testbed.h"

namespace Network {
namespace Storage {
namespace {

using Network::Testing::Required;

// Passed as the caller's location to PerformAndCheck and ThrowIfError, so errors raised there
// carry it.
const Common::ErrorLocation kHere = Common::MakeErrorLocation("tests/integration", "Request", 1);

// Real tokens of the identity service, given a life of the test's choice,
// so that renewal is seen without waiting out Keystone's own lifetime.
// Counts the renewals and how many ran at once; each may be held a while.
class ShortLivedTokens final : public Swift::AuthTokenProvider {
public:
    // real supplies the tokens, life_ms replaces their expiry, and hold delays every GetToken so
    // that concurrent calls would overlap and be counted.
    ShortLivedTokens(std::shared_ptr<Swift::AuthTokenProvider> real, std::int64_t life_ms,
                     std::chrono::milliseconds hold = std::chrono::milliseconds(0))
        : real_(std::move(real)), life_ms_(life_ms), hold_(hold) {}

    Swift::AuthToken GetToken() override {
        // running_ counts calls in progress, and the loop raises most_at_once_ to running when
        // running is larger. compare_exchange_weak reloads most on failure, so the loop ends once
        // the stored maximum is at least running.
        const int running = ++running_;
        int most = most_at_once_;
        while (running > most && !most_at_once_.compare_exchange_weak(most, running)) {
        }
        ++calls_;
        // The hold is spent while the call is counted as running, so two renewals started together
        // would show most_at_once_ as 2.
        std::this_thread::sleep_for(hold_);
        Swift::AuthToken token = real_->GetToken();
        // The expiry is counted from now, so the token's life runs from when it is handed out
        // rather than from Keystone's own lifetime.
        token.expiry = Common::DateTime::NowLocal().PlusMilliseconds(life_ms_);
        {
            // last_ is written here and read by Last from the test thread, which is why the mutex
            // guards it.
            std::lock_guard<std::mutex> lock(mutex_);
            last_ = token;
        }
        --running_;
        return token;
    }

    Swift::AuthToken Last() {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_;
    }

    std::atomic<int> calls_{0};
    std::atomic<int> most_at_once_{0};

private:
    std::shared_ptr<Swift::AuthTokenProvider> real_;
    std::int64_t life_ms_;
    std::chrono::milliseconds hold_;
    std::atomic<int> running_{0};
    std::mutex mutex_;
    Swift::AuthToken last_;
};

using Testing::RandomName;

class RequestIntegrationTest : public ::testing::Test {
protected:
    // A connection to the test user's account whose tokens live life_ms.
    std::shared_ptr<ConnectionContext> Connect(std::int64_t life_ms,
                                               std::chrono::milliseconds hold = std::chrono::milliseconds(0)) {
        // Returns null when the test bed gives no tokens; every test asserts that the context is
        // not null.
        std::shared_ptr<Swift::AuthTokenProvider> real = Testing::TestBedTokens();
        if (real == nullptr) return nullptr;
        tokens_ = std::make_shared<ShortLivedTokens>(real, life_ms, hold);
        return Testing::TestBedContext(tokens_);
    }

    std::shared_ptr<ShortLivedTokens> tokens_;
};

TEST_F(RequestIntegrationTest, ObjectsRoundTripWithTheToken) {
    auto context = Connect(3600 * 1000);
    ASSERT_NE(context, nullptr);
    const std::string container = RandomName("zov-rest-");
    // The name holds a space, a UTF-8 é and '&', so the store must receive them escaped and give
    // the same object back.
    const std::string object = container + "/dir one/h\xC3\xA9llo & more.txt";
    const std::string data = "stored through the REST layer\n";

    RequestPutNoBody make_container(context.get(), "/" + container);
    PerformAndCheck(make_container, kHere);

    RequestPutFromExternalBuffer put(context.get(), data.data(), data.size(), "/" + object);
    SetMetadata(put, "korvanesize", std::to_string(data.size()));
    PerformAndCheck(put, kHere);
    // 32 characters is the length of an MD5 digest in hex.
    EXPECT_EQ(Swift::CreateTraits()->GetETag(put).size(), 32u) << "the MD5 the store computed";

    RequestHead head(context.get(), "/" + object);
    PerformAndCheck(head, kHere);
    EXPECT_EQ(head.GetResponseHeaders().at("content-length"), std::to_string(data.size()));
    EXPECT_EQ(head.GetResponseHeaders().at("x-object-meta-korvanesize"), std::to_string(data.size()));

    auto body = std::make_shared<ResponseToSelfBufferReceiver>();
    RequestGet get(context.get(), "/" + object, body);
    // Range bounds are inclusive, so bytes 7 to 13 are the 7 characters "through" in data, and the
    // store answers 206.
    get.SetHeader("Range", "bytes=7-13");
    PerformAndCheck(get, kHere);
    EXPECT_EQ(get.GetStatus(), 206u);
    EXPECT_EQ(body->GetBody(), "through");

    RequestDelete remove(context.get(), "/" + object);
    PerformAndCheck(remove, kHere);
    RequestDelete remove_container(context.get(), "/" + container);
    PerformAndCheck(remove_container, kHere);
    // A token living an hour never falls due, so one GetToken served all six requests.
    EXPECT_EQ(tokens_->calls_, 1) << "one token served every request";
}

TEST_F(RequestIntegrationTest, AMissingObjectsBodyEndsTheGetAsAWriteError) {
    auto context = Connect(3600 * 1000);
    ASSERT_NE(context, nullptr);
    const std::string container = RandomName("zov-rest-");
    RequestPutNoBody make_container(context.get(), "/" + container);
    PerformAndCheck(make_container, kHere);

    auto body = std::make_shared<ResponseToSelfBufferReceiver>();
    RequestGet get(context.get(), "/" + container + "/missing", body);
    get.Perform();
    EXPECT_EQ(get.GetStatus(), 404u) << "the store's 404 carries a body";
    // The GET ends with transport error 0x2260017 and its receiver stays empty; the 404's body is
    // not written into it.
    EXPECT_EQ(get.GetTransportError().Code(), 0x2260017u);
    EXPECT_EQ(body->GetSize(), 0u);

    RequestHead head(context.get(), "/" + container + "/missing");
    head.Perform();
    try {
        // The HEAD raises 0x40011 for the missing object, with the HTTP status error as its cause.
        head.ThrowIfError(kHere);
        ADD_FAILURE() << "a missing object";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.Code(), 0x40011u);
        EXPECT_EQ(error.Cause().Code(), 0x2800194u);
    }
    RequestDelete remove_container(context.get(), "/" + container);
    PerformAndCheck(remove_container, kHere);
}

TEST_F(RequestIntegrationTest, TheTokenIsRenewedOnceLessThan300000MsRemain) {
    // The token lives 400000 ms, and renewal falls due once less than 300000 ms remain.
    auto context = Connect(400000);
    ASSERT_NE(context, nullptr);
    // The account logic's clock runs ahead by the test's choice, so that
    // the token falls due without a wait, whatever the load.
    auto ahead_ms = std::make_shared<std::atomic<std::int64_t>>(0);
    // The new account logic keeps the storage path and the tokens but reads the time through the
    // lambda, so changing ahead_ms moves its clock.
    auto storage = std::dynamic_pointer_cast<Swift::AccountLogic>(context->account_logic)->storage_path();
    context->account_logic = std::make_shared<Swift::AccountLogic>(
        storage, tokens_, [ahead_ms] { return Common::DateTime::NowLocal().PlusMilliseconds(*ahead_ms); });
    RequestHead first(context.get(), "");
    PerformAndCheck(first, kHere);
    RequestHead second(context.get(), "");
    PerformAndCheck(second, kHere);
    EXPECT_EQ(tokens_->calls_, 1) << "more than 300000 ms remained";

    *ahead_ms = 100001;  // now less than 300000 ms remain
    // 400000 minus 100001 leaves 299999 ms even with no time passed, which is below 300000.
    RequestHead third(context.get(), "");
    PerformAndCheck(third, kHere);
    EXPECT_EQ(tokens_->calls_, 2) << "renewed once it was due";
    EXPECT_EQ(third.GetStatus() / 100, 2u) << "the store takes the new token";
}

TEST_F(RequestIntegrationTest, ManyThreadsWaitForOneRenewal) {
    // Every GetToken is held for 300 ms, so all 12 threads reach the token while the first renewal
    // is still running.
    auto context = Connect(3600 * 1000, std::chrono::milliseconds(300));
    ASSERT_NE(context, nullptr);
    constexpr int kThreads = 12;
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            RequestHead head(context.get(), "");
            head.Perform();
            // A request is counted only when there is no transport error and the status is 2xx.
            if (head.GetTransportError().Succeeded() && head.GetStatus() / 100 == 2) ++succeeded;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(succeeded, kThreads);
    // One renewal served twelve requests and none ran at the same time as another, so the other
    // threads waited for it.
    EXPECT_EQ(tokens_->calls_, 1);
    EXPECT_EQ(tokens_->most_at_once_, 1);
}

class TraceLevelScope {
public:
    // Sets the variable for the scope's life, overwriting any earlier value, and removes it on
    // exit.
    explicit TraceLevelScope(const char* level) { setenv("CURL_TRACE_LEVEL", level, 1); }
    ~TraceLevelScope() { unsetenv("CURL_TRACE_LEVEL"); }
};

TEST_F(RequestIntegrationTest, NoTraceLevelShowsThePasswordOrTheToken) {
    for (const char* level : {"info", "headers", "xml", "all"}) {
        SCOPED_TRACE(level);
        const TraceLevelScope scope(level);
        // A new sink and a new connection are made for each level, after the variable is set.
        Common::RecordingTraceSink sink;
        auto context = Connect(3600 * 1000);
        ASSERT_NE(context, nullptr);
        RequestHead head(context.get(), "");
        PerformAndCheck(head, kHere);
        auto body = std::make_shared<ResponseToSelfBufferReceiver>();
        RequestGet listing(context.get(), "", body);
        listing.SetQueryParameter("format", "xml");
        PerformAndCheck(listing, kHere);

        const std::string token = tokens_->Last().token;
        const std::string password = Required("KS_PASSWORD");
        ASSERT_GT(token.size(), 20u);
        std::size_t lines = 0;
        for (const auto& message : sink.Messages()) {
            std::string text;
            // Each UTF-16 unit is narrowed to one byte, which leaves ASCII text as it is for the
            // search.
            for (char16_t unit : message.text) text += static_cast<char>(unit);
            ++lines;
            EXPECT_EQ(text.find(token), std::string::npos) << text;
            EXPECT_EQ(text.find(password), std::string::npos) << text;
        }
        // Without any messages, the two searches would prove nothing.
        EXPECT_GT(lines, 0u) << "the trace is on";
    }
}

}  // namespace
}  // namespace Storage
}  // namespace Network
