/*
 * Tests the stored-file factories and the read-append file against an in-memory store double that
 * both holds object data and logs each storage call, so every test checks results and the exact
 * call sequence. The fixture puts an object into the store, opens a read-append file over it and
 * clears the log, leaving only the calls under test. The tests cover the lock level taken at open,
 * failures at open, the cached size growing on append, errors that stick after a failed append,
 * flush or sparse application, and the two-phase Swap exchange held at the exclusive level.
 */
#include "core/network/storage/common/file_append.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/network/storage/common/file_read.h"
#include "core/network/storage/common/storage_ioctl.h"
#include "tests/core/network/storage/common/storage_double.h"

namespace Network {
namespace Storage {
namespace {

using Testing::ErrorOf;
using Testing::ManualTaskManager;
using Testing::MemoryStore;
using Testing::StorageCall;
using Testing::TestEnvironment;

using Calls = std::vector<std::string>;

constexpr char16_t kPath[] = u"/box/data.bin";
// Injected through FailNext as a store failure; tests compare against it to tell an error passed
// through from the store apart from the file's own error codes.
constexpr Common::ErrorCode kServerError = 0x28001f4;  // HTTP 500

class StoredFileTest : public ::testing::Test {
protected:
    // Builds a new environment over the current store_ and manager_ on each call, so a case that
    // replaces store_ gets an environment over the new store; the third argument is the lock
    // refresh period, long enough that refreshes are only posted delayed.
    std::shared_ptr<TestEnvironment> Environment() {
        return std::make_shared<TestEnvironment>(store_, manager_, 600000);
    }

    // A read-append file over an object of size bytes, held at LOCK_NORMAL.
    std::shared_ptr<ReadAppendFile> OpenForAppend(std::size_t size) {
        store_->Put(kPath, std::string(size, 'x'));
        // Passing false for lock_ranges makes the factory lock the whole file at LOCK_NORMAL, as
        // the factory test's first case shows.
        auto file = MakeReadAppendFile(Environment(), kPath, false, FileOpening::kExisting);
        // Clearing after the open leaves the log holding only the calls each test makes itself.
        store_->ClearLog();
        return file;
    }

    std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
    // Tasks posted here run only when a test runs them by hand.
    std::shared_ptr<ManualTaskManager> manager_ = std::make_shared<ManualTaskManager>();
};

TEST_F(StoredFileTest, ReadOnlyFilesLockTheWholeFileUnlessRangesAreLocked) {
    const struct {
        bool lock_ranges;
        LockLevel level;
        Calls calls;
    } kCases[] = {
        {false, LOCK_SHARED, {"Open 0", "GetSize", "Lock 3>0"}},
        {true, LOCK_NONE, {"Open 0", "GetSize"}},
    };
    store_->Put(kPath, "0123456789");
    for (const auto& c : kCases) {
        // Cleared per case so each log covers exactly one open.
        store_->ClearLog();
        auto file = MakeReadOnlyFile(Environment(), kPath, c.lock_ranges);
        EXPECT_EQ(file->GetLockLevel(), c.level) << c.lock_ranges;
        // Answered from the size read at open; the expected logs hold a single GetSize.
        EXPECT_EQ(file->GetSize(), 10u);
        EXPECT_EQ(store_->Log(), c.calls) << c.lock_ranges;
    }
}

TEST_F(StoredFileTest, OpeningFailuresFailTheFactories) {
    // Missing objects: only a creating read-append open accepts them.
    EXPECT_EQ(ErrorOf([&] { MakeReadOnlyFile(Environment(), kPath, false); }).Code(),
              Common::FileErrorCode::NotFound);
    // Locking by ranges does not change this: an existing-only open of a missing object still
    // fails with NotFound.
    EXPECT_EQ(ErrorOf([&] { MakeReadAppendFile(Environment(), kPath, true, FileOpening::kExisting); }).Code(),
              Common::FileErrorCode::NotFound);
    // Another failure of the size, also when creating.
    store_->FailNext(StorageCall::GetSize, kServerError);
    // The size read fails even on a creating open, the error passes through unchanged, and the
    // check below shows no object is left in the store.
    EXPECT_EQ(ErrorOf([&] { MakeReadAppendFile(Environment(), kPath, true, FileOpening::kCreate); }).Code(), kServerError);
    EXPECT_FALSE(store_->Exists(kPath));
    // The whole-file lock at open.
    store_->Put(kPath, "0123456789");
    store_->ClearLog();
    // The object now exists, so only the whole-file lock taken after the size read fails.
    store_->FailNext(StorageCall::Lock, Common::FileErrorCode::LockFailed);
    EXPECT_EQ(ErrorOf([&] { MakeReadOnlyFile(Environment(), kPath, false); }).Code(),
              Common::FileErrorCode::LockFailed);
    // The storage file opened before the failed lock is released before the factory throws.
    EXPECT_EQ(store_->Log().back(), "Release") << "the half-opened file is let go";
}

TEST_F(StoredFileTest, ReadAppendFactoryLocksAndCreatesAsAsked) {
    const struct {
        bool lock_ranges;
        FileOpening opening;
        bool exists;
        LockLevel level;
        Calls calls;
    } kCases[] = {
        {false, FileOpening::kExisting, true, LOCK_NORMAL, {"Open 0", "GetSize", "Lock 3>1"}},
        {true, FileOpening::kExisting, true, LOCK_NONE, {"Open 0", "GetSize"}},
        {true, FileOpening::kCreate, false, LOCK_NONE, {"Open 1", "GetSize", "Flush"}},
        {false, FileOpening::kCreate, true, LOCK_NORMAL, {"Open 1", "GetSize", "Lock 3>1", "Flush"}},
    };
    for (const auto& c : kCases) {
        // A fresh store per case lets the exists flag decide whether the object is there and
        // starts each log empty.
        store_ = std::make_shared<MemoryStore>();
        if (c.exists) store_->Put(kPath, "0123456789");
        auto file = MakeReadAppendFile(Environment(), kPath, c.lock_ranges, c.opening);
        const bool create = c.opening == FileOpening::kCreate;
        // Two digits from std::to_string of the bools, e.g. lock_ranges true with kCreate gives
        // "11".
        const std::string label = std::to_string(c.lock_ranges) + std::to_string(create);
        EXPECT_EQ(file->GetLockLevel(), c.level) << label;
        EXPECT_EQ(store_->Log(), c.calls) << label;
        EXPECT_EQ(file->GetSize(), create ? 0u : 10u) << label;
        EXPECT_TRUE(store_->Exists(kPath)) << label;
        EXPECT_EQ(store_->Data(kPath).size(), create ? 0u : 10u) << label << ": created or emptied";
    }
}

TEST_F(StoredFileTest, AppendGrowsTheKnownSizeWithoutAskingTheStore) {
    auto file = OpenForAppend(100);
    // Starting at 99 proves Append overwrites the count rather than leaving it.
    std::uint64_t written = 99;
    file->Append("0123456789", 10, written);
    EXPECT_EQ(written, 10u);
    // 100 from the open plus 10 appended gives 110, taken from the cached size: the log below
    // holds only the append.
    EXPECT_EQ(file->GetSize(), 110u);
    EXPECT_EQ(store_->Log(), Calls{"Append 10"});
}

TEST_F(StoredFileTest, FailedAppendOrFlushIsStickyForAppendFlushAndSwap) {
    for (StorageCall failing : {StorageCall::Append, StorageCall::Flush}) {
        auto file = OpenForAppend(10);
        store_->FailNext(failing, kServerError);
        std::uint64_t written = 99;
        // With Append failing, Flush is never reached; with Flush failing, the append succeeds
        // first. Both paths end in the same injected error.
        const Common::Error first = ErrorOf([&] {
            file->Append("abc", 3, written);
            file->Flush();
        });
        ASSERT_EQ(first.Code(), kServerError);
        // Later calls must add nothing to this count.
        const std::size_t calls = store_->Log().size();
        written = 99;
        const Common::Error kept[] = {
            ErrorOf([&] { file->Append("abc", 3, written); }),
            ErrorOf([&] { file->Flush(); }),
            ErrorOf([&] { file->Swap(kSwapAskContext, {}, [](std::uint32_t, const std::vector<std::uint8_t>&) {}); }),
        };
        // Equal tags show each call rethrows the first stored failure instead of making a new
        // attempt.
        for (const Common::Error& error : kept) EXPECT_EQ(error.Location().tag, first.Location().tag);
        // The refused Append reset written from 99 to 0.
        EXPECT_EQ(written, 0u);
        EXPECT_EQ(store_->Log().size(), calls) << "nothing reaches the store any more";
        std::uint64_t read = 0;
        char byte;
        // Only the write side is blocked; a one-byte read still succeeds.
        file->Read(&byte, 0, 1, read, false);
        EXPECT_EQ(read, 1u) << "reading goes on";
    }
}

TEST_F(StoredFileTest, SparseRangesAreAppliedAtTheNextFlushUnderAnExclusiveLock) {
    auto file = OpenForAppend(100);
    // Start equals end, so the range is empty and is dropped.
    file->AddSparseRange(5, 5);
    EXPECT_TRUE(file->GetSparseRanges().empty()) << "an empty range records nothing";
    file->Flush();
    // With no ranges pending, Flush makes no lock change and no sparse call.
    EXPECT_EQ(store_->Log(), Calls{"Flush"}) << "nothing to apply";
    store_->ClearLog();
    file->AddSparseRange(10, 20);
    file->AddSparseRange(30, 40);
    file->Flush();
    // Both pending ranges go to the store in one call after the flush, with the level raised from
    // normal to exclusive and then lowered back.
    EXPECT_EQ(store_->Log(), (Calls{"Flush", "Lock 1>2", "ApplySparse 10-20 30-40", "Lock 2>1"}));
    EXPECT_TRUE(file->GetSparseRanges().empty());
}

TEST_F(StoredFileTest, FailedSparseApplicationIsAStickyWriteErrorAndKeepsTheRanges) {
    auto file = OpenForAppend(100);
    file->AddSparseRange(10, 20);
    store_->FailNext(StorageCall::ApplySparse, kServerError);
    const Common::Error error = ErrorOf([&] { file->Flush(); });
    // The store failure is wrapped in WriteFailed; the original error stays reachable as the
    // cause.
    EXPECT_EQ(error.Code(), Common::FileErrorCode::WriteFailed);
    EXPECT_STREQ(error.Location().file, "core/network/storage/common/file_append");
    EXPECT_STREQ(error.Location().function, "ApplySparse");
    EXPECT_EQ(error.Location().line, 97u);
    EXPECT_EQ(error.Cause().Code(), kServerError);
    // Even when applying fails, the level returns to normal.
    EXPECT_EQ(file->GetLockLevel(), LOCK_NORMAL) << "the exclusive level was given back";
    // The unapplied range is kept rather than dropped.
    EXPECT_EQ(file->GetSparseRanges().size(), 1u);
    std::uint64_t written = 0;
    // The failure sticks like a failed append: a later Append rethrows it.
    EXPECT_EQ(ErrorOf([&] { file->Append("a", 1, written); }).Location().tag, error.Location().tag);
}

TEST_F(StoredFileTest, SwapRefusesUnknownPhasesAndAContextWhenAsking) {
    auto file = OpenForAppend(10);
    const auto ignore = [](std::uint32_t, const std::vector<std::uint8_t>&) {};
    const struct {
        std::uint32_t phase;
        std::vector<std::uint8_t> context;
        std::uint32_t line;
    } kCases[] = {{7, {}, 121}, {kSwapAskContext, {1}, 123}};
    for (const auto& c : kCases) {
        const Common::Error error = ErrorOf([&] { file->Swap(c.phase, c.context, ignore); });
        EXPECT_EQ(error.Code(), Common::FileErrorCode::NotSupported);
        EXPECT_STREQ(error.Location().function, "Swap");
        EXPECT_EQ(error.Location().line, c.line);
    }
    // Refusals are checked before the flush, so no store call is made.
    EXPECT_TRUE(store_->Log().empty());
    std::uint64_t written = 0;
    file->Append("a", 1, written);
    EXPECT_EQ(written, 1u) << "a refused swap is not sticky";
}

TEST_F(StoredFileTest, SwapFlushesHoldsTheExclusiveLevelAndForgetsTheSize) {
    // A store that cannot swap: the request fails after the flush.
    auto file = OpenForAppend(10);
    const auto ignore = [](std::uint32_t, const std::vector<std::uint8_t>&) {};
    // A store without swap support fails the request only after flushing and raising the level.
    EXPECT_EQ(ErrorOf([&] { file->Swap(kSwapAskContext, {}, ignore); }).Code(), Common::FileErrorCode::NotSupported);
    // The level goes back to normal even though the context request failed.
    EXPECT_EQ(store_->Log(), (Calls{"Flush", "Lock 1>2", "GetSwapContentContext", "Lock 2>1"}));
    store_->ClearLog();
    EXPECT_EQ(file->GetSize(), 10u);
    // Swap drops the cached size, so the next GetSize asks the store.
    EXPECT_EQ(store_->Log(), Calls{"GetSize"}) << "the size is read again";

    // A store that can: the asked side answers with its context while it
    // still holds the exclusive level; the other side swaps.
    store_->SupportSwap({1, 2, 3});
    store_->ClearLog();
    std::vector<std::uint32_t> phases;
    // The callback is invoked once with the carrying phase and the store's context, while the file
    // still holds the exclusive level.
    file->Swap(kSwapAskContext, {}, [&](std::uint32_t phase, const std::vector<std::uint8_t>& context) {
        phases.push_back(phase);
        EXPECT_EQ(context, (std::vector<std::uint8_t>{1, 2, 3}));
        EXPECT_EQ(file->GetLockLevel(), LOCK_EXCLUSIVE);
    });
    EXPECT_EQ(phases, std::vector<std::uint32_t>{kSwapCarryContext});
    // The carrying side hands its context to the store, which performs one SwapContent call, and
    // the level is back to normal afterwards.
    file->Swap(kSwapCarryContext, {4, 5, 6, 7}, ignore);
    EXPECT_EQ(store_->Count("SwapContent 4"), 1);
    EXPECT_EQ(file->GetLockLevel(), LOCK_NORMAL);
}

}  // namespace
}  // namespace Storage
}  // namespace Network
