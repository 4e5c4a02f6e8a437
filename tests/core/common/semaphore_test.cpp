/*
 * Checks Semaphore's counting: a zero timeout takes a count only when one is available, SignalMany
 * adds that many counts, a timed wait with no signal ends false, and a Signal from another thread
 * ends a pending wait.
 */
#include "core/common/semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace Common {
namespace {

TEST(SemaphoreTest, ZeroWaitTakesOnlyAnAvailableCount) {
    Semaphore empty(0);
    EXPECT_FALSE(empty.Wait(0u));
    Semaphore one(1);
    EXPECT_TRUE(one.Wait(0u));
    EXPECT_FALSE(one.Wait(0u)) << "the count was taken";
}

TEST(SemaphoreTest, SignalManyAddsThatManyCounts) {
    Semaphore semaphore(0);
    semaphore.SignalMany(3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(semaphore.Wait(0u)) << i;
    EXPECT_FALSE(semaphore.Wait(0u));
}

TEST(SemaphoreTest, TimedWaitExpiresWithoutACount) {
    Semaphore semaphore(0);
    EXPECT_FALSE(semaphore.Wait(20u));
}

TEST(SemaphoreTest, SignalFromAnotherThreadEndsAWait) {
    Semaphore semaphore(0);
    std::thread signaller([&] { semaphore.Signal(); });
    EXPECT_TRUE(semaphore.Wait(10000u));
    signaller.join();
}

}  // namespace
}  // namespace Common
