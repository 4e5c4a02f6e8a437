/*
 * Tests LightMutex, a recursive lock that needs no semaphore while no thread has had to wait:
 * recursion by one thread, exclusion among eight contending threads, and Destroy giving the
 * semaphore up. HasSemaphore shows whether one is held.
 */
#include "core/common/light_mutex.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace Common {
namespace {

TEST(LightMutexTest, RecursiveLockLeavesItFreeWithoutASemaphore) {
    LightMutex mutex;
    mutex.Init();
    mutex.Lock();
    mutex.Lock();
    mutex.Unlock();
    mutex.Unlock();
    // Had the two Unlocks not freed the lock completely, the other thread would block here and the
    // join would never return.
    bool locked_elsewhere = false;
    std::thread other([&] {
        mutex.Lock();
        locked_elsewhere = true;
        mutex.Unlock();
    });
    other.join();
    EXPECT_TRUE(locked_elsewhere);
    EXPECT_FALSE(mutex.HasSemaphore()) << "nobody ever had to wait";
}

TEST(LightMutexTest, ExcludesUnderContention) {
    LightMutex mutex;
    long long counter = 0;
    int inside = 0;
    bool overlapped = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                mutex.Lock();
                mutex.Lock();  // recursion under contention
                // counter and inside are plain ints guarded only by the mutex; inside goes above 1
                // only when two threads hold it at once.
                if (++inside != 1) overlapped = true;
                ++counter;
                --inside;
                mutex.Unlock();
                mutex.Unlock();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(counter, 8 * 20000);
}

TEST(LightMutexTest, DestroyGivesUpTheSemaphoreWhenNobodyWaits) {
    LightMutex mutex;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                mutex.Lock();
                mutex.Unlock();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    mutex.Destroy();
    EXPECT_FALSE(mutex.HasSemaphore());
    // The lock still works after closing.
    mutex.Lock();
    mutex.Unlock();
}

}  // namespace
}  // namespace Common
