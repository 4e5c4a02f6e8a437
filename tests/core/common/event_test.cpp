#include "core/common/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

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

// Auto-reset Sets race timed waits that keep expiring: a Set that claims a
// waiter in the instant its time runs out must still count, so every Set is
// consumed by exactly one successful wait.
TEST(EventTest, AutoResetSetsRacingTimedWaitsAreNeverLost) {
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
