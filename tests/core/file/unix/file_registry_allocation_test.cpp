// Memory running out inside the registry: each entry point answers ENOMEM
// and leaves no trace (no descriptor, no range, no queued request), and a
// close, which must always park or close, needs no memory at all. This
// binary replaces the global allocation functions to fail the n-th request
// of the arming thread; it has them to itself, apart from the other tests.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "core/file/unix/file_registry.h"
#include "tests/core/common/sync_test_support.h"
#include "tests/core/file/unix/file_registry_test_support.h"
#include "tests/support/replaced_allocation.h"

namespace {

// Allocations this thread may still make before one fails; negative: no
// limit.
thread_local long t_allocations_left = -1;

void* Allocate(std::size_t size) {
    if (t_allocations_left == 0) throw std::bad_alloc();
    if (t_allocations_left > 0) --t_allocations_left;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

}  // namespace

void* ReplacedAllocate(std::size_t size) { return Allocate(size); }

namespace {

using Common::Testing::WaitUntil;
using RegistryTesting::Inspect;
using RegistryTesting::Lock;
using RegistryTesting::OpenDescriptorCount;
using RegistryTesting::SeenByOtherProcess;
using RegistryTesting::TempDir;

// Runs call with n allocations allowed, for n = 0, 1, ... until it gets
// through; each failure must be ENOMEM and pass check. Answers the result of
// the call that got through.
template <typename Call, typename Check>
int UntilItGetsThrough(Call call, Check check) {
    for (long allowed = 0; allowed < 100; ++allowed) {
        t_allocations_left = allowed;
        const int result = call();
        const int error = errno;
        t_allocations_left = -1;
        if (result >= 0) {
            EXPECT_GT(allowed, 0) << "the call needed no memory, so nothing failed";
            return result;
        }
        EXPECT_EQ(error, ENOMEM) << "with " << allowed << " allocations";
        check();
    }
    ADD_FAILURE() << "the call never got through";
    return -1;
}

TEST(FileRegistryAllocationTest, AnOpenThatRunsOutOfMemoryLeavesNothingOpen) {
    TempDir dir;
    const std::string path = dir.MakeFile("data", 10);
    const std::size_t before = OpenDescriptorCount();
    const int fd = UntilItGetsThrough([&] { return RegistryOpen(path.c_str(), O_RDWR, 0); },
                                      [&] { EXPECT_EQ(OpenDescriptorCount(), before); });
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Lock(fd, F_WRLCK, 0, 10), 0);
    EXPECT_EQ(RegistryClose(fd), 0);
    EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(FileRegistryAllocationTest, AReuseThatRunsOutOfMemoryLeavesTheDescriptorParked) {
    TempDir dir;
    const std::string path = dir.MakeFile("data", 10);
    const int keeper = RegistryOpen(path.c_str(), O_RDWR, 0);
    const int parked = RegistryOpen(path.c_str(), O_RDWR, 0);
    ASSERT_GE(keeper, 0);
    ASSERT_GE(parked, 0);
    ASSERT_EQ(Lock(keeper, F_RDLCK, 0, 10), 0);
    ASSERT_EQ(RegistryClose(parked), 0);
    const int again = UntilItGetsThrough([&] { return RegistryOpen(path.c_str(), O_RDWR, 0); },
                                         [&] { EXPECT_EQ(Inspect(keeper).parked_descriptors, 1u); });
    EXPECT_EQ(again, parked);
    EXPECT_EQ(RegistryClose(again), 0);
    EXPECT_EQ(RegistryClose(keeper), 0);
}

TEST(FileRegistryAllocationTest, ALockThatRunsOutOfMemoryTakesNothing) {
    TempDir dir;
    const std::string path = dir.MakeFile("data", 10);
    const int fd = RegistryOpen(path.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    for (const int command : {F_SETLK, F_SETLKW}) {
        UntilItGetsThrough([&] { return Lock(fd, F_WRLCK, 0, 10, command) == 0 ? 0 : -1; },
                           [&] {
                               EXPECT_EQ(Inspect(fd).held_ranges, 0u);
                               EXPECT_EQ(SeenByOtherProcess(fd, 0, 10), F_UNLCK);
                           });
        EXPECT_EQ(Lock(fd, F_UNLCK, 0, 10), 0);
    }
    EXPECT_EQ(RegistryClose(fd), 0);
}

// A request that has to wait needs memory to queue; without it, it is not
// queued.
TEST(FileRegistryAllocationTest, AWaitThatRunsOutOfMemoryIsNotQueued) {
    TempDir dir;
    const std::string path = dir.MakeFile("data", 10);
    const int holder = RegistryOpen(path.c_str(), O_RDWR, 0);
    const int waiter = RegistryOpen(path.c_str(), O_RDWR, 0);
    ASSERT_GE(holder, 0);
    ASSERT_GE(waiter, 0);
    ASSERT_EQ(Lock(holder, F_WRLCK, 0, 10), 0);
    bool queued = false;
    for (long allowed = 0; allowed < 100 && !queued; ++allowed) {
        std::atomic<int> answer{-1};
        std::thread request([&] {
            t_allocations_left = allowed;
            answer = Lock(waiter, F_WRLCK, 0, 10, F_SETLKW);
        });
        EXPECT_TRUE(WaitUntil([&] { return answer.load() != -1 || Inspect(holder).queued_requests == 1; }))
            << "with " << allowed << " allocations";
        queued = answer.load() == -1;
        if (queued) {
            EXPECT_GT(allowed, 0);
            EXPECT_EQ(Lock(holder, F_UNLCK, 0, 10), 0);
        }
        if (!WaitUntil([&] { return answer.load() != -1; })) {
            ADD_FAILURE() << "the request still waits";
            RegistryClose(waiter);  // fails the request
        }
        request.join();
        EXPECT_EQ(answer.load(), queued ? 0 : ENOMEM);
        if (!queued) {
            EXPECT_EQ(Inspect(holder).held_ranges, 1u);
        }
    }
    EXPECT_TRUE(queued);
    EXPECT_EQ(RegistryClose(waiter), 0);
    EXPECT_EQ(RegistryClose(holder), 0);
}

TEST(FileRegistryAllocationTest, ACloseNeedsNoMemory) {
    TempDir dir;
    const std::string path = dir.MakeFile("data", 10);
    const int keeper = RegistryOpen(path.c_str(), O_RDWR, 0);
    const int parked = RegistryOpen(path.c_str(), O_RDWR, 0);
    const int closed = RegistryOpen(path.c_str(), O_RDONLY, 0);
    ASSERT_GE(keeper, 0);
    ASSERT_GE(parked, 0);
    ASSERT_GE(closed, 0);
    ASSERT_EQ(Lock(keeper, F_RDLCK, 0, 10), 0);
    ASSERT_EQ(Lock(parked, F_RDLCK, 0, 10), 0);
    ASSERT_EQ(Lock(parked, F_RDLCK, 0, 10), 0);
    t_allocations_left = 0;
    const int parked_answer = RegistryClose(parked);
    t_allocations_left = -1;
    EXPECT_EQ(parked_answer, 0);
    EXPECT_EQ(Inspect(keeper).parked_descriptors, 1u);
    EXPECT_EQ(Lock(keeper, F_UNLCK, 0, 10), 0);
    t_allocations_left = 0;
    const int closed_answer = RegistryClose(closed);
    const int keeper_answer = RegistryClose(keeper);
    t_allocations_left = -1;
    EXPECT_EQ(closed_answer, 0);
    EXPECT_EQ(keeper_answer, 0);
    EXPECT_FALSE(RegistryTesting::IsOpen(parked));
    EXPECT_FALSE(RegistryTesting::IsOpen(keeper));
}

}  // namespace
