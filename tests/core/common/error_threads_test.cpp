#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/common/error.h"
#include "core/common/error_record.h"
#include "tests/core/common/sync_test_support.h"

namespace Common {
namespace {

constexpr ErrorLocation kSite = MakeErrorLocation("core/common/test", "Share", 7);

// Readers hold copies of one record while writers change their own copies:
// every change must land on a private clone, so the readers always see the
// original reason.
TEST(ErrorThreadsTest, SharedRecordIsClonedBeforeChangeWhileOthersHoldIt) {
    Error original(1000, u"shared message", kSite);
    original.AttachCause(Error(1001, kSite));
    const ErrorRecord* shared = original.Record();

    constexpr int kReaders = 4;
    constexpr int kWriters = 4;
    constexpr int kRounds = 20000;
    std::atomic<int> mismatches{0};
    std::atomic<int> writers_left{kWriters};
    std::vector<std::thread> threads;

    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&, held = original] {
            // Bounded: readers stop once every writer is done.
            while (writers_left.load() > 0) {
                if (held.Record() != shared || held.Cause().Code() != 1001 ||
                    held.Message() != u"shared message") {
                    ++mismatches;
                }
            }
        });
    }
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < kRounds; ++i) {
                Error mine = original;
                mine.AttachCause(Error(static_cast<ErrorCode>(2000 + w), kSite));
                if (mine.Record() == shared || mine.Cause().Code() != 2000u + w) ++mismatches;
                mine.AddPosixError(5);
                if (mine.Cause().GetNumber("code") != 5) ++mismatches;
            }
            --writers_left;
        });
    }
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(original.Cause().Code(), 1001u);
    EXPECT_EQ(ErrorRecordRefs(original.Record()), 1u) << "every copy released its reference";
}

// Another thread takes a reference to the shared top record, then this
// thread changes its own copy, which clones that record. The two are ordered
// by a relaxed flag only, which orders nothing for ThreadSanitizer: a clone
// that read the count would be reported as racing with the other thread's
// increment, on every run.
void CloneWhileAnotherThreadTakesAReference(const Error& original) {
    std::atomic<bool> taken{false};
    std::atomic<bool> cloned{false};
    std::thread holder([&] {
        Error held = original;
        taken.store(true, std::memory_order_relaxed);
        EXPECT_TRUE(Testing::WaitUntil([&] { return cloned.load(std::memory_order_relaxed); }));
    });
    ASSERT_TRUE(Testing::WaitUntil([&] { return taken.load(std::memory_order_relaxed); }));
    Error mine = original;
    mine.AttachCause(Error(4000, kSite));
    cloned.store(true, std::memory_order_relaxed);
    holder.join();

    EXPECT_NE(mine.Record(), original.Record());
    EXPECT_EQ(mine.Code(), original.Code());
    EXPECT_EQ(mine.Message(), original.Message());
    EXPECT_EQ(mine.GetNumber("code"), original.GetNumber("code"));
    EXPECT_EQ(mine.Cause().Code(), 4000u);
    EXPECT_EQ(ErrorRecordRefs(mine.Record()), 1u);
    EXPECT_EQ(ErrorRecordRefs(original.Record()), 1u);
}

TEST(ErrorThreadsTest, CloneLeavesTheCountToTheOtherHolders) {
    // Copied by size: a record with a message behind its fixed fields.
    Error message(1000, u"shared message", kSite);
    message.AttachCause(Error(1001, kSite));
    CloneWhileAnotherThreadTakesAReference(message);
    EXPECT_EQ(message.Cause().Code(), 1001u);

    // The errno kind, copied by its fixed fields.
    Error errno_record;
    errno_record.AddPosixError(5);
    ASSERT_EQ(errno_record.Code(), CommonErrorCode::Errno);
    CloneWhileAnotherThreadTakesAReference(errno_record);
}

// Copies made and dropped on many threads at once leave the count exact.
TEST(ErrorThreadsTest, CopiesOnManyThreadsKeepTheCountExact) {
    Error error(3000, "counted", kSite);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&error] {
            for (int i = 0; i < 50000; ++i) {
                Error copy = error;
                Error moved = std::move(copy);
                (void)moved.Code();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(ErrorRecordRefs(error.Record()), 1u);
}

}  // namespace
}  // namespace Common
