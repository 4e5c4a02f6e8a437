#include "core/common/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/common/event_internal.h"
#include "tests/core/common/sync_test_support.h"

namespace Common {
namespace {

using Testing::WaitUntil;

constexpr std::uint32_t kLongWait = 10000;  // ms; only reached when the code is wrong

TEST(EventTest, InitialState) {
    Event set(true, true);
    EXPECT_TRUE(set.Wait(0));
    Event clear(false, false);
    EXPECT_FALSE(clear.Wait(0));
}

TEST(EventTest, ManualResetReleasesEveryWaiterAndStaysSet) {
    Event event(true, false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            if (event.Wait(kLongWait)) ++released;
        });
    }
    event.Set();
    for (std::thread& waiter : waiters) waiter.join();
    EXPECT_EQ(released.load(), 4);
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(0)) << "a manual-reset event stays set";
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, AutoResetReleasesExactlyOneWaiterPerSet) {
    Event event(false, false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (event.Wait(kLongWait)) ++released;
        });
    }
    // Whether or not a waiter already blocks, one Set lets exactly one through.
    event.Set();
    ASSERT_TRUE(WaitUntil([&] { return released.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(released.load(), 1);
    event.Set();
    ASSERT_TRUE(WaitUntil([&] { return released.load() == 2; }));
    event.Set();
    for (std::thread& waiter : waiters) waiter.join();
    EXPECT_EQ(released.load(), 3);
    EXPECT_FALSE(event.Wait(0)) << "each Set was consumed";
}

TEST(EventTest, AutoResetWithoutWaiterStaysSetUntilOneWait) {
    Event event(false, false);
    event.Set();
    event.Set();  // already set: nothing more
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, TimedOutWaiterIsNotWokenLater) {
    Event event(false, false);
    EXPECT_FALSE(event.Wait(20));
    event.Set();
    EXPECT_TRUE(event.Wait(0)) << "the expired wait did not take the Set";
}

TEST(EventTest, UnlimitedWaitEndsOnSet) {
    Event event(false, false);
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        event.Wait();
        returned = true;
    });
    event.Set();
    ASSERT_TRUE(WaitUntil([&] { return returned.load(); }));
    waiter.join();
}

// Holds the first wait that times out at the hook until released; later
// timeouts pass. Installed while it lives. Its own waits are bounded and use
// no Event, which would come back here.
class HoldFirstTimeout final : public internal::EventTimeoutHook {
public:
    HoldFirstTimeout() { internal::SetEventTimeoutHook(this); }
    ~HoldFirstTimeout() override { internal::SetEventTimeoutHook(nullptr); }

    void TimedOut() override {
        if (held_.exchange(true)) return;
        reached_ = true;
        WaitUntil([this] { return released_.load(); });
    }

    bool WaitUntilReached() { return WaitUntil([this] { return reached_.load(); }); }
    void Release() { released_ = true; }

private:
    std::atomic<bool> held_{false};
    std::atomic<bool> reached_{false};
    std::atomic<bool> released_{false};
};

// An auto-reset Set that claims a waiter in the instant its time runs out
// has spent its signal on that waiter: the wait must report it, or the
// signal is lost. The waiter is held right there while the Set claims it.
TEST(EventTest, AutoResetSetsRacingTimedWaitsAreNeverLost) {
    Event event(false, false);
    HoldFirstTimeout hold;
    std::atomic<bool> result{false};
    std::thread waiter([&] { result = event.Wait(1); });
    const bool reached = hold.WaitUntilReached();
    if (reached) event.Set();
    hold.Release();
    waiter.join();
    ASSERT_TRUE(reached) << "the wait never timed out";
    EXPECT_TRUE(result.load()) << "the Set that claimed the timed-out waiter was lost";
    EXPECT_FALSE(event.Wait(0)) << "the Set was consumed exactly once";
}

// The same under load: auto-reset Sets race timed waits that keep expiring,
// and every Set is consumed by exactly one successful wait.
TEST(EventTest, AutoResetSetsRacingTimedWaitsAreNeverLostUnderLoad) {
    Event event(false, false);
    std::atomic<int> successes{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> waiters;
    for (int w = 0; w < 4; ++w) {
        waiters.emplace_back([&, w] {
            std::uint32_t timeout = static_cast<std::uint32_t>(w % 3);
            while (!stop.load()) {
                if (event.Wait(timeout)) ++successes;
                timeout = (timeout + 1) % 3;
            }
        });
    }
    constexpr int kSets = 3000;
    int lost = 0;
    for (int i = 0; i < kSets && lost == 0; ++i) {
        event.Set();
        if (!WaitUntil([&] { return successes.load() == i + 1; }, std::chrono::seconds(5))) ++lost;
    }
    stop = true;
    for (std::thread& waiter : waiters) waiter.join();
    EXPECT_EQ(lost, 0) << "a Set was neither consumed nor left signalled";
    EXPECT_EQ(successes.load(), kSets);
    EXPECT_FALSE(event.Wait(0));
}

}  // namespace
}  // namespace Common
