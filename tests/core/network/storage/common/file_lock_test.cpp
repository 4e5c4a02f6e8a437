/*
 * Tests the lockable file base: level changes and the storage calls they make, the stored error
 * that freezes a file after a failed lock operation, the cached size, the exclusive guard, and the
 * periodic lock refresh. The fixture opens a FileBase over an existing object with a chosen
 * refresh period and clears the store's log. With period 0 each refresh task is queued to run at
 * once; with a long period it is posted delayed, and the manual task manager lets tests run either
 * by hand. Traced lines are captured by a recording sink and matched on their source-and-line
 * prefix.
 */
#include "core/network/storage/common/file_lock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/common/recording_trace_sink.h"
#include "tests/core/network/storage/common/storage_double.h"

namespace Network {
namespace Storage {
namespace {

using Testing::ErrorOf;
using Testing::ManualTaskManager;
using Testing::MemoryStore;
using Testing::StorageCall;
using Testing::TestEnvironment;

constexpr Common::ErrorCode kLockFailed = Common::FileErrorCode::LockFailed;
// Long enough that a refresh posted after taking a lock is delayed, not queued; the delay tests
// compare against it.
constexpr std::uint64_t kLongPeriod = 600000;

// Each char becomes one char16_t unit, so only ASCII text converts faithfully.
std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The traced lines that start with this source and line.
std::vector<std::u16string> LinesAt(const Common::RecordingTraceSink& sink, const std::string& site) {
    std::vector<std::u16string> lines;
    for (const auto& message : sink.Messages()) {
        // Keeps a message only when it starts with the whole widened prefix, e.g.
        // "core/network/storage/common/file_lock:48: ".
        if (message.text.compare(0, site.size(), Utf16(site)) == 0) lines.push_back(message.text);
    }
    return lines;
}

class LockableFileTest : public ::testing::Test {
protected:
    // A lockable file over an existing object; the refresh period comes
    // from the environment's settings.
    std::unique_ptr<FileBase> Open(std::uint64_t period) {
        // The last name component, report.txt, is what the unlock-failure trace shows.
        store_->Put(u"/box/dir/report.txt", "0123456789");
        // Rebuilt on each Open so every test can choose its own refresh period.
        environment_ = std::make_shared<TestEnvironment>(store_, manager_, period);
        auto file = std::make_unique<FileBase>(environment_, u"/box/dir/report.txt", FileOpening::kExisting);
        store_->ClearLog();
        return file;
    }

    std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
    std::shared_ptr<ManualTaskManager> manager_ = std::make_shared<ManualTaskManager>();
    std::shared_ptr<TestEnvironment> environment_;
};

TEST(LockLevelTextTest, NamesEveryLevelAndUnknownForTheRest) {
    const struct {
        std::uint32_t level;
        const char* text;
    } kCases[] = {{0, "LOCK_SHARED"}, {1, "LOCK_NORMAL"}, {2, "LOCK_EXCLUSIVE"}, {3, "LOCK_UNKNOWN"}, {7, "LOCK_UNKNOWN"}};
    // The cast reaches values outside the named levels, which all map to LOCK_UNKNOWN.
    for (const auto& c : kCases) EXPECT_STREQ(LockLevelText(static_cast<LockLevel>(c.level)), c.text) << c.level;
}

TEST_F(LockableFileTest, LevelChangesReachTheStorageFileOnlyWhenTheLevelMoves) {
    const struct {
        std::vector<LockLevel> levels;
        std::vector<LockLevel> answers;  // the level before each change
        std::vector<std::string> calls;
    } kCases[] = {
        {{LOCK_NORMAL, LOCK_NORMAL}, {LOCK_NONE, LOCK_NORMAL}, {"Lock 3>1"}},
        {{LOCK_SHARED, LOCK_EXCLUSIVE, LOCK_NONE}, {LOCK_NONE, LOCK_SHARED, LOCK_EXCLUSIVE},
         {"Lock 3>0", "Lock 0>2", "Unlock 2"}},
        {{LOCK_NONE}, {LOCK_NONE}, {}},
    };
    for (const auto& c : kCases) {
        auto file = Open(kLongPeriod);
        for (std::size_t i = 0; i < c.levels.size(); ++i) {
            // Each change answers the level held before it.
            EXPECT_EQ(file->ChangeLockLevel(c.levels[i]), c.answers[i]) << i;
        }
        EXPECT_EQ(file->GetLockLevel(), c.levels.back());
        EXPECT_EQ(store_->Log(), c.calls);
        // Destroying the file before clearing keeps its Unlock and Release out of the next case's
        // log.
        file.reset();
        store_->ClearLog();
    }
}

TEST_F(LockableFileTest, AFailedLockChangeFreezesTheLevelAndTheSize) {
    auto file = Open(kLongPeriod);
    store_->FailNext(StorageCall::Lock, kLockFailed);
    const Common::Error first = ErrorOf([&] { file->ChangeLockLevel(LOCK_SHARED); });
    ASSERT_EQ(first.Code(), kLockFailed);
    // The failed change leaves the level where it was.
    EXPECT_EQ(file->GetLockLevel(), LOCK_NONE);
    // No lock was taken, so no refresh was scheduled.
    EXPECT_EQ(manager_->Delayed(), 0u) << "no lock was taken, so nothing is refreshed";

    const Common::Error again = ErrorOf([&] { file->ChangeLockLevel(LOCK_NORMAL); });
    EXPECT_EQ(again.Location().tag, first.Location().tag) << "the stored error, not a new attempt";
    // A size already cached is still answered; once invalidated, reading it rethrows the stored
    // error instead of asking the store.
    EXPECT_EQ(file->GetSize(), 10u) << "a known size is still answered";
    file->InvalidateSize();
    EXPECT_EQ(ErrorOf([&] { file->GetSize(); }).Location().tag, first.Location().tag);
    // Only the first, failed Lock reached the store; the second change and the size read did not.
    EXPECT_EQ(store_->Log(), std::vector<std::string>{"Lock 3>0"});
}

TEST_F(LockableFileTest, TheSizeIsReadOnceUntilInvalidated) {
    auto file = Open(kLongPeriod);
    EXPECT_EQ(file->GetSize(), 10u);
    file->SetSize(25);
    EXPECT_EQ(file->GetSize(), 25u);
    // The size was read during the constructor, before the log was cleared, and SetSize replaces
    // the cached value without a store call.
    EXPECT_EQ(store_->Count("GetSize"), 0);
    file->InvalidateSize();
    EXPECT_EQ(file->GetSize(), 10u);
    EXPECT_EQ(file->GetSize(), 10u);
    // After invalidation one read refills the cache, and the second GetSize reuses it.
    EXPECT_EQ(store_->Count("GetSize"), 1);
}

TEST_F(LockableFileTest, ExclusiveGuardReturnsToTheLevelItFound) {
    const struct {
        LockLevel start;
        std::vector<std::string> calls;
    } kCases[] = {
        {LOCK_NONE, {"Lock 3>2", "Unlock 2"}},
        {LOCK_SHARED, {"Lock 0>2", "Lock 2>0"}},
        {LOCK_EXCLUSIVE, {}},
    };
    for (const auto& c : kCases) {
        auto file = Open(kLongPeriod);
        file->ChangeLockLevel(c.start);
        store_->ClearLog();
        std::shared_ptr<LockObj> guard = MakeExclusiveLock(*file);
        EXPECT_EQ(file->GetLockLevel(), LOCK_EXCLUSIVE);
        // Releasing the last reference returns the file to the level the guard found.
        guard.reset();
        EXPECT_EQ(file->GetLockLevel(), c.start);
        EXPECT_EQ(store_->Log(), c.calls) << LockLevelText(c.start);
    }
}

TEST_F(LockableFileTest, ExclusiveGuardThatCannotRaiseTheLevelIsNotMade) {
    auto file = Open(kLongPeriod);
    store_->FailNext(StorageCall::Lock, kLockFailed);
    std::shared_ptr<LockObj> guard;
    EXPECT_EQ(ErrorOf([&] { guard = MakeExclusiveLock(*file); }).Code(), kLockFailed);
    // The guard is not made when the raise fails; the lock error reaches the caller.
    EXPECT_EQ(guard, nullptr);
}

TEST_F(LockableFileTest, ExclusiveGuardThatCannotReturnTracesAndSwallows) {
    Common::RecordingTraceSink sink;
    auto file = Open(kLongPeriod);
    file->ChangeLockLevel(LOCK_SHARED);
    std::shared_ptr<LockObj> guard = MakeExclusiveLock(*file);
    // Injected after the guard is made, so only the return to shared fails.
    store_->FailNext(StorageCall::Lock, kLockFailed);
    // The guard's release traces the failure instead of throwing it.
    guard.reset();
    const auto lines = LinesAt(sink, "core/network/storage/common/file_lock:48: ");
    ASSERT_EQ(lines.size(), 1u);
    // The failed return became the file's stored lock error, so the next change rethrows it, and
    // its string form matches the traced text.
    const Common::Error error = ErrorOf([&] { file->ChangeLockLevel(LOCK_NONE); });
    EXPECT_EQ(error.Code(), kLockFailed) << "the failed return is the lock error now";
    EXPECT_EQ(lines[0], Utf16("core/network/storage/common/file_lock:48: Unable to return to original lock level "
                              "LOCK_SHARED: " +
                              Common::ErrorToString(error)));
}

TEST_F(LockableFileTest, RefreshRunsOncePerPeriodWhileALevelIsHeld) {
    // A period of 0 makes every refresh due when its task runs, and posts
    // the next one at once: the test runs each by hand.
    auto file = Open(0);
    file->ChangeLockLevel(LOCK_SHARED);
    ASSERT_EQ(manager_->Queued(), 1u);
    // Moving between two held levels does not post a second refresh task.
    file->ChangeLockLevel(LOCK_NORMAL);
    EXPECT_EQ(manager_->Queued(), 1u) << "a change between held levels keeps the one chain";
    store_->ClearLog();
    ASSERT_TRUE(manager_->RunQueued());
    // The refresh is made at the level held when it runs, normal, not the shared level at which
    // the chain started.
    EXPECT_EQ(store_->Log(), std::vector<std::string>{"Refresh 1"});
    // Each run posts the next refresh of the chain.
    EXPECT_EQ(manager_->Queued(), 1u) << "the next refresh";
    ASSERT_TRUE(manager_->RunQueued());
    EXPECT_EQ(store_->Count("Refresh 1"), 2);
}

TEST_F(LockableFileTest, RefreshOfAnEarlierLockStopsWithoutRefreshing) {
    auto file = Open(0);
    file->ChangeLockLevel(LOCK_SHARED);  // the first chain
    file->ChangeLockLevel(LOCK_NONE);
    file->ChangeLockLevel(LOCK_SHARED);  // the second chain
    // One task per chain: the first from the first shared lock, the second from locking again
    // after unlocking.
    ASSERT_EQ(manager_->Queued(), 2u);
    store_->ClearLog();
    ASSERT_TRUE(manager_->RunQueued());
    // The first chain's task finds its lock gone, so it neither refreshes nor posts another task.
    EXPECT_TRUE(store_->Log().empty()) << "the first lock is gone";
    EXPECT_EQ(manager_->Queued(), 1u) << "and its chain has ended";
    ASSERT_TRUE(manager_->RunQueued());
    EXPECT_EQ(store_->Log(), std::vector<std::string>{"Refresh 0"});
}

TEST_F(LockableFileTest, RefreshBeforeItIsDueWaitsForTheRestOfThePeriod) {
    auto file = Open(kLongPeriod);
    file->ChangeLockLevel(LOCK_SHARED);
    ASSERT_EQ(manager_->Delayed(), 1u);
    // The first refresh is delayed by the whole period.
    EXPECT_EQ(manager_->last_delay(), static_cast<std::int64_t>(kLongPeriod));
    store_->ClearLog();
    // Run early by hand, the refresh is not yet due, makes no store call and posts itself again
    // for the remaining time, which is positive and at most the period.
    ASSERT_TRUE(manager_->RunDelayed());
    EXPECT_TRUE(store_->Log().empty());
    ASSERT_EQ(manager_->Delayed(), 1u);
    EXPECT_GT(manager_->last_delay(), 0);
    EXPECT_LE(manager_->last_delay(), static_cast<std::int64_t>(kLongPeriod));
}

TEST_F(LockableFileTest, RefreshThatFindsALevelChangeInProgressTriesAgainLater) {
    auto file = Open(0);
    file->ChangeLockLevel(LOCK_SHARED);
    ASSERT_EQ(manager_->Queued(), 1u);
    // A level change held inside the storage file keeps the semaphore.
    auto gate = store_->Hold(StorageCall::Lock);
    // The change blocks inside the storage call while keeping the semaphore, so a refresh cannot
    // take it.
    std::thread changer([&] { file->ChangeLockLevel(LOCK_EXCLUSIVE); });
    // Waiting for the arrival makes sure the change holds the semaphore before the refresh runs.
    ASSERT_TRUE(gate->WaitForArrivals(1));
    // The refresh does not block on the held semaphore: it skips the refresh and posts itself
    // again.
    ASSERT_TRUE(manager_->RunQueued());
    EXPECT_EQ(store_->Count("Refresh"), 0) << "the refresh does not wait for the change";
    EXPECT_EQ(manager_->Queued(), 1u) << "it is scheduled again";
    gate->Open();
    changer.join();
    ASSERT_TRUE(manager_->RunQueued());
    // Once the change completes, the retry refreshes at the new exclusive level.
    EXPECT_EQ(store_->Count("Refresh 2"), 1) << "the next run refreshes the new level";
}

TEST_F(LockableFileTest, FailedRefreshEndsTheChainAndBecomesTheLockError) {
    auto file = Open(0);
    file->ChangeLockLevel(LOCK_NORMAL);
    store_->FailNext(StorageCall::RefreshLock, kLockFailed);
    ASSERT_TRUE(manager_->RunQueued());
    // A failed refresh posts no further task, ending the chain.
    EXPECT_EQ(manager_->Queued(), 0u);
    // The refresh failure became the stored lock error: the next change rethrows it and the level
    // stays normal.
    EXPECT_EQ(ErrorOf([&] { file->ChangeLockLevel(LOCK_NONE); }).Code(), kLockFailed);
    EXPECT_EQ(file->GetLockLevel(), LOCK_NORMAL);
}

TEST_F(LockableFileTest, DestructionStopsTheRefreshesThenUnlocksThenReleasesTheStorageFile) {
    auto file = Open(kLongPeriod);
    file->ChangeLockLevel(LOCK_NORMAL);
    ASSERT_EQ(manager_->Delayed(), 1u);
    store_->ClearLog();
    file.reset();
    // Destruction cancels the delayed refresh before unlocking and releasing.
    EXPECT_EQ(manager_->Delayed(), 0u) << "the pending refresh is cancelled";
    EXPECT_EQ(store_->Log(), (std::vector<std::string>{"Unlock 1", "Release"}));

    // A refresh already queued does nothing once the file is gone.
    file = Open(0);
    file->ChangeLockLevel(LOCK_SHARED);
    ASSERT_EQ(manager_->Queued(), 1u);
    // Destroyed first and then cleared, so the log checked holds only what the queued task does.
    file.reset();
    store_->ClearLog();
    ASSERT_TRUE(manager_->RunQueued());
    EXPECT_TRUE(store_->Log().empty());
}

TEST_F(LockableFileTest, FailedUnlockAtDestructionIsTracedWithTheLastNameComponent) {
    Common::RecordingTraceSink sink;
    auto file = Open(kLongPeriod);
    file->ChangeLockLevel(LOCK_NORMAL);
    store_->FailNext(StorageCall::Unlock, kLockFailed);
    file.reset();
    const auto lines = LinesAt(sink, "core/network/storage/common/file_lock:102: ");
    ASSERT_EQ(lines.size(), 1u);
    // The message names the file by its last component only; only this prefix is compared, leaving
    // the error text after the tag unchecked.
    const std::u16string prefix = u"core/network/storage/common/file_lock:102: Unable to unlock file 'report.txt' : "
                                  u"Error: 0x00040017, tag: ";
    EXPECT_EQ(lines[0].compare(0, prefix.size(), prefix), 0);
    // A failed unlock is traced, and the storage file is still released afterwards.
    EXPECT_EQ(store_->Log().back(), "Release") << "the storage file is released all the same";
}

TEST(UnlockSemaphoreTest, AFailedSignalIsTracedAndSwallowed) {
    Common::RecordingTraceSink sink;
    // Built by hand to stand for a failed semaphore post.
    const Common::Error failure(Common::CommonErrorCode::SemaphorePostFailed,
                                Common::MakeErrorLocation("core/common/unix/semaphore_unix", "Signal", 92));
    // The thrown error is traced under the lock source and not rethrown.
    UnlockSemaphore([&] { failure.Throw(); });
    const auto lines = LinesAt(sink, "core/network/storage/common/file_lock:147: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], Utf16("core/network/storage/common/file_lock:147: Failed to signal semaphore: " +
                              Common::ErrorToString(failure)));
    int signalled = 0;
    // A signal that succeeds runs exactly once and traces nothing.
    UnlockSemaphore([&] { ++signalled; });
    EXPECT_EQ(signalled, 1);
}

}  // namespace
}  // namespace Storage
}  // namespace Network
