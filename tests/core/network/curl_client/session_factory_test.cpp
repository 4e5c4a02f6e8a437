/*
 * Tests the pool of libcurl easy handles. GetInstance gives every caller the same pool while any
 * shared_ptr to it lives. Handles are lent as shared_ptr<void>, go back to the pool when released,
 * and come out again most recent first and reset, and a lent handle keeps its pool alive.
 * internal::MakeSessionFactory builds a separate pool with hooks for the clock, libcurl's global
 * set-up and clean-up, and handle creation, so tests can drive idle expiry and failures. Failures
 * surface as Common::Error with a code and a source location.
 */
#include "core/network/curl_client/session_factory.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/common/error.h"
#include "core/network/curl_client/session_factory_internal.h"

namespace Network {
namespace Http {
namespace Curl {
namespace {

// Asking with 60 and then 5 still gives one shared pool. Once the last holder lets go, the next
// call builds a new pool.
TEST(SessionFactoryTest, OnePoolWhileAnyoneHoldsIt) {
    std::weak_ptr<SessionFactory> first;
    {
        std::shared_ptr<SessionFactory> a = SessionFactory::GetInstance(60);
        std::shared_ptr<SessionFactory> b = SessionFactory::GetInstance(5);
        EXPECT_EQ(a, b);
        first = a;
    }
    EXPECT_TRUE(first.expired()) << "the last owner destroyed it";
    std::shared_ptr<SessionFactory> again = SessionFactory::GetInstance(60);
    std::shared_ptr<void> handle = again->GetSessionHandle();
    EXPECT_NE(handle.get(), nullptr) << "a new pool set libcurl up again";
}

// Handles come back last in, first out: a and then b are returned, so the next borrow gets b, the
// one after gets a, and the pool is left empty.
TEST(SessionFactoryTest, HandlesComeBackMostRecentFirst) {
    std::shared_ptr<SessionFactory> pool = SessionFactory::GetInstance(60);
    std::shared_ptr<void> a = pool->GetSessionHandle();
    std::shared_ptr<void> b = pool->GetSessionHandle();
    ASSERT_NE(a.get(), b.get());
    void* const first = a.get();
    void* const second = b.get();
    EXPECT_EQ(pool->PooledCount(), 0u);
    a.reset();
    b.reset();
    EXPECT_EQ(pool->PooledCount(), 2u);
    std::shared_ptr<void> c = pool->GetSessionHandle();
    EXPECT_EQ(c.get(), second);
    std::shared_ptr<void> d = pool->GetSessionHandle();
    EXPECT_EQ(d.get(), first);
    EXPECT_EQ(pool->PooledCount(), 0u);
}

// An option set while a handle is borrowed must not survive its return. CURLOPT_PRIVATE is set to
// a static marker, and once the handle is lent again CURLINFO_PRIVATE reads null.
TEST(SessionFactoryTest, AReturnedHandleComesBackReset) {
    std::shared_ptr<SessionFactory> pool = SessionFactory::GetInstance(60);
    void* raw = nullptr;
    {
        std::shared_ptr<void> handle = pool->GetSessionHandle();
        raw = handle.get();
        static int marker;
        curl_easy_setopt(static_cast<CURL*>(raw), CURLOPT_PRIVATE, static_cast<void*>(&marker));
    }
    std::shared_ptr<void> again = pool->GetSessionHandle();
    ASSERT_EQ(again.get(), raw);
    // Primed with a non-null value, so a getinfo that writes nothing still fails the check.
    void* stored = &raw;
    curl_easy_getinfo(static_cast<CURL*>(raw), CURLINFO_PRIVATE, &stored);
    EXPECT_EQ(stored, nullptr) << "no option survives the return";
}

// A lent handle holds a reference to its pool. After the test's own pointer goes, the pool lives
// on, GetInstance returns it rather than a new one, and returning the handle drops the last
// reference.
TEST(SessionFactoryTest, ABorrowedHandleKeepsItsPoolAndNeverMakesAnotherOne) {
    std::weak_ptr<SessionFactory> watched;
    std::shared_ptr<void> handle;
    {
        std::shared_ptr<SessionFactory> pool = SessionFactory::GetInstance(60);
        watched = pool;
        handle = pool->GetSessionHandle();
    }
    ASSERT_FALSE(watched.expired()) << "the handle's return needs its pool";
    EXPECT_EQ(SessionFactory::GetInstance(60), watched.lock());
    handle.reset();
    EXPECT_TRUE(watched.expired()) << "the return let the pool go, and made none";
}

// A clock the test moves.
struct FakeClock {
    // Shared, so the test can move time after Function has been handed to the pool; it starts at
    // 1000 seconds.
    std::shared_ptr<std::uint64_t> now = std::make_shared<std::uint64_t>(1000);
    std::function<std::uint64_t()> Function() const {
        auto shared = now;
        return [shared] { return *shared; };
    }
};

// With a 60-second limit, each return closes at most the oldest idle handle. At 1060 the oldest
// has idled exactly 60 seconds, which is not over the limit. At 1061 it has idled 61 and is
// closed, and at 5000 all are over yet only the next oldest goes, so each return adds one, closes
// one, and the count stays 3.
TEST(SessionFactoryTest, AReturnClosesAtMostTheOldestIdleHandle) {
    FakeClock clock;
    internal::SessionFactoryHooks hooks;
    hooks.now_s = clock.Function();
    std::shared_ptr<SessionFactory> pool = internal::MakeSessionFactory(60, hooks);
    std::vector<std::shared_ptr<void>> lent;
    for (int i = 0; i < 5; ++i) lent.push_back(pool->GetSessionHandle());
    void* const oldest = lent[0].get();
    void* const second_oldest = lent[1].get();

    lent[0].reset();  // t = 1000
    lent[1].reset();  // t = 1000
    *clock.now = 1060;
    lent[2].reset();  // exactly the limit later: nothing is closed
    EXPECT_EQ(pool->PooledCount(), 3u);
    *clock.now = 1061;
    lent[3].reset();  // more than the limit: the oldest goes, and only it
    EXPECT_EQ(pool->PooledCount(), 3u);
    *clock.now = 5000;
    lent[4].reset();  // all are idle, still only one goes
    EXPECT_EQ(pool->PooledCount(), 3u);

    // The three left are the handles returned at 1060, 1061 and 5000, so neither closed handle is
    // lent again.
    std::vector<void*> left;
    for (int i = 0; i < 3; ++i) {
        lent.push_back(pool->GetSessionHandle());
        left.push_back(lent.back().get());
    }
    for (void* handle : left) {
        EXPECT_NE(handle, oldest);
        EXPECT_NE(handle, second_oldest);
    }
    lent.clear();
}

// Counts libcurl's global set-ups and clean-ups of the pools made with its
// hooks, and passes them on to libcurl.
struct GlobalCalls {
    std::shared_ptr<std::atomic<int>> inits = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> cleanups = std::make_shared<std::atomic<int>>(0);

    internal::SessionFactoryHooks Hooks() const {
        internal::SessionFactoryHooks hooks;
        auto init_count = inits;
        auto cleanup_count = cleanups;
        hooks.global_init = [init_count](long flags) {
            ++*init_count;
            return static_cast<int>(curl_global_init(flags));
        };
        hooks.global_cleanup = [cleanup_count] {
            ++*cleanup_count;
            curl_global_cleanup();
        };
        return hooks;
    }
};

// Pools from MakeSessionFactory are separate, so two pools make two global set-ups and lending
// handles adds none. Each pool's clean-up runs when its last reference goes, and a lent handle can
// be that last reference.
TEST(SessionFactoryTest, EachPoolOwnsOneGlobalSetUpAndItsCleanUp) {
    GlobalCalls calls;
    std::shared_ptr<SessionFactory> first = internal::MakeSessionFactory(60, calls.Hooks());
    std::shared_ptr<SessionFactory> second = internal::MakeSessionFactory(60, calls.Hooks());
    EXPECT_EQ(calls.inits->load(), 2);
    EXPECT_EQ(calls.cleanups->load(), 0);

    std::shared_ptr<void> lent = first->GetSessionHandle();
    lent.reset();
    lent = first->GetSessionHandle();
    EXPECT_EQ(calls.inits->load(), 2) << "handles make no set-up";
    first.reset();
    EXPECT_EQ(calls.cleanups->load(), 0) << "the lent handle still holds its pool";
    lent.reset();
    EXPECT_EQ(calls.cleanups->load(), 1);
    second.reset();
    EXPECT_EQ(calls.inits->load(), 2);
    EXPECT_EQ(calls.cleanups->load(), 2);
}

// A global set-up returning CURLE_FAILED_INIT makes the factory throw a Common::Error whose code
// ORs the transport base with libcurl's code, reported from GetInstance. No clean-up follows it.
TEST(SessionFactoryTest, AFailedGlobalSetUpMakesNoPoolAndNoCleanUp) {
    GlobalCalls calls;
    internal::SessionFactoryHooks hooks = calls.Hooks();
    auto init_count = calls.inits;
    hooks.global_init = [init_count](long) {
        ++*init_count;
        return static_cast<int>(CURLE_FAILED_INIT);
    };
    try {
        internal::MakeSessionFactory(60, hooks);
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.Code(), Common::HttpTransportErrorCode::Base | CURLE_FAILED_INIT);
        EXPECT_STREQ(error.Location().function, "GetInstance");
        EXPECT_EQ(error.Location().line, 78u);
    }
    EXPECT_EQ(calls.inits->load(), 1);
    EXPECT_EQ(calls.cleanups->load(), 0) << "a set-up that failed is not cleaned up";
}

// A handle maker that returns null makes GetSessionHandle throw NoHandle with libcurl's text for a
// failed initialization, and nothing enters the pool.
TEST(SessionFactoryTest, NoHandleGivesItsCodeAndLibcurlsText) {
    internal::SessionFactoryHooks hooks;
    hooks.make_handle = [] { return static_cast<void*>(nullptr); };
    std::shared_ptr<SessionFactory> pool = internal::MakeSessionFactory(60, hooks);
    try {
        pool->GetSessionHandle();
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.Code(), Common::HttpTransportErrorCode::NoHandle);
        EXPECT_EQ(error.Message(), u"Failed initialization");
        EXPECT_STREQ(error.Location().file, "core/network/curl_client/session_factory");
        EXPECT_STREQ(error.Location().function, "GetSessionHandle");
        EXPECT_EQ(error.Location().line, 97u);
    }
    EXPECT_EQ(pool->PooledCount(), 0u);
}

}  // namespace
}  // namespace Curl
}  // namespace Http
}  // namespace Network
