// The lock journal when its directory or files fail, over an in-memory
// directory tree whose calls can be made to fail.
#include <gtest/gtest.h>

#include "core/common/trace.h"
#include "core/network/storage/common/lock_storage.h"
#include "tests/core/network/storage/common/lock_storage_test_support.h"
#include "tests/support/memory_tree.h"

namespace {

using namespace LockStorageTesting;
using Network::Storage::CreateLockStorage;
using Network::Storage::LockStorage;
using ZovTesting::Call;
using ZovTesting::MemoryTree;
using Ids = std::vector<std::string>;

// Widens each char by value, which fits only ASCII names.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class LockStorageFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every case checks trace output, so it stops early when tracing is off.
        ASSERT_NE(Common::GetTraceLevel(), Common::kTraceOff) << "run with PEX_TRACE_LEVEL=debug";
    }

    std::shared_ptr<LockStorage> Connect() { return CreateLockStorage(tree_->OpenRoot(), Wide(kPrefix), kExpiryMs); }

    // A journal another client left, written age_ms ago.
    void LeaveJournal(const std::string& name, const std::string& text, std::int64_t age_ms) {
        tree_->AddFile(Wide(name), text);
        Common::Error error;
        // Moves the file's modification time back by age_ms, so the journal looks that old when
        // the expiry is checked.
        tree_->Find(tree_->root(), Wide(name), &error)->mtime_ms = NowMs() - age_ms;
    }

    // The error a call of the storage throws; success when none.
    template <typename Body>
    static Common::Error Thrown(Body body) {
        try {
            body();
        } catch (const Common::Error& error) {
            return error;
        }
        return Common::Error();
    }

    std::vector<std::string> Lines() const { return TraceLines(sink_); }

    std::shared_ptr<MemoryTree> tree_ = MemoryTree::Create();
    Common::RecordingTraceSink sink_;
};

TEST_F(LockStorageFailureTest, ADirectoryThatCannotBeListedFailsTheConnection) {
    // A failed listing fails Connect with the same code and is traced.
    tree_->FailNext(Call::GetIterator, Common::FileErrorCode::ReadFailed);

    const Common::Error error = Thrown([&] { Connect(); });

    EXPECT_EQ(error.Code(), Common::FileErrorCode::ReadFailed);
    EXPECT_TRUE(HasLineStarting(Lines(), SiteLine(89, "Unable to get iterator over lock directory: Error: 0x00040001")));
}

// The own journal is made under another name and renamed once locked; a
// failure on the way fails the connection and leaves no file behind, since
// no scan would ever remove one under the unfinished name.
TEST_F(LockStorageFailureTest, AJournalThatCannotBeCreatedLockedOrNamedFailsTheConnectionAndGoes) {
    const struct {
        Call call;
        Common::ErrorCode code;
        std::string line;
    } kCases[] = {
        {Call::Create, Common::FileErrorCode::DiskFull,
         SiteLine(158, "Failed to create lock storage: Error: 0x00040004")},
        {Call::Lock, Common::FileErrorCode::LockFailed,
         SiteLine(164, "Unable to obtain exclusive lock on lock storage: Error: 0x00040017")},
        {Call::Rename, Common::FileErrorCode::RenameFailed,
         SiteLine(158, "Failed to create lock storage: Error: 0x00040009")},
    };
    for (const auto& c : kCases) {
        // Only traces emitted after this row started count, because the tree and sink are shared
        // by all rows.
        const std::size_t seen = sink_.Messages().size();
        tree_->FailNext(c.call, c.code);
        EXPECT_EQ(Thrown([&] { Connect(); }).Code(), c.code) << c.line;
        EXPECT_TRUE(HasLineStarting(TraceLines(sink_, seen), c.line)) << c.line;
        // A row that left the journal open or on disk would also break the next row, so both
        // checks guard the rest of the table.
        EXPECT_EQ(tree_->OpenFiles(), 0) << "the journal is closed again: " << c.line;
        EXPECT_TRUE(tree_->root()->children.empty()) << "nothing is left behind: " << c.line;
    }
}

TEST_F(LockStorageFailureTest, OtherClientsJournalsThatFailAreSkipped) {
    const std::int64_t now = NowMs();
    LeaveJournal(JournalName(1), Record("LOCK", now, "f", "unlockable"), kMinuteMs);
    // A journal that cannot be locked is traced and skipped: its lock is not reported as stale and
    // the file stays.
    tree_->FailNext(Call::LockShared, Common::FileErrorCode::LockFailed);

    auto storage = Connect();

    EXPECT_TRUE(HasLineStarting(Lines(), SiteLine(110, "Unable to lock file '" + JournalName(1) +
                                                           "': Error: 0x00040017")));
    EXPECT_EQ(storage->GetStaleLocks("f"), Ids());
    EXPECT_TRUE(tree_->Exists(Wide(JournalName(1))));
    storage.reset();

    LeaveJournal(JournalName(2), Record("LOCK", now, "f", "kept"), 60 * kMinuteMs);
    // The hour-old journal counts as expired; a failed removal is only traced, so Connect still
    // succeeds and the file stays.
    tree_->FailNext(Call::Remove, Common::FileErrorCode::DeleteFailed);
    storage = Connect();
    EXPECT_TRUE(HasLineStarting(Lines(), SiteLine(133, "Failed to remove expired file '" + JournalName(2) +
                                                           "': Error: 0x00040008")));
    EXPECT_TRUE(tree_->Exists(Wide(JournalName(2))));
}

// Without links or special files in other directories, the entry's type
// decides.
TEST_F(LockStorageFailureTest, AnEntryThatIsNoRegularFileIsNotOpened) {
    // A FIFO entry is not opened as a journal; the failure is traced, and only the own journal
    // stays open.
    tree_->AddEntry(Wide(JournalName(3)), entry_fifo);

    auto storage = Connect();

    EXPECT_TRUE(HasLineStarting(Lines(), SiteLine(103, "Unable to open file '" + JournalName(3) +
                                                           "': Error: 0x0004000e")));
    EXPECT_EQ(tree_->OpenFiles(), 1) << "only the own journal";
}

TEST_F(LockStorageFailureTest, AShortWriteIsADiskFullAnsweredAndTraced) {
    auto storage = Connect();
    // Each write is capped at 10 bytes, so a longer record gets a short write.
    tree_->LimitWrites(10);

    const Common::Error error = storage->Lock("f", "id");

    EXPECT_EQ(error.Code(), Common::FileErrorCode::DiskFull);
    // The DiskFull comes from the file layer, and the storage traces it before returning it.
    EXPECT_STREQ(error.Location().file, "core/include/file/file");
    EXPECT_EQ(error.Location().line, 41u);
    EXPECT_TRUE(HasLineStarting(Lines(), SiteLine(231, "Failed to store record in lock journal: Error: 0x00040004")));

    tree_->LimitWrites(~std::uint64_t{0});
    // After the cap is lifted, Unlock succeeds, so the error from the short write did not stay on
    // the journal.
    EXPECT_TRUE(storage->Unlock("f", "id").Succeeded()) << "the journal's error was taken";
}

TEST_F(LockStorageFailureTest, WriteErrorsAreAnsweredAndAFailedReleaseIsOnlyTraced) {
    auto storage = Connect();
    tree_->FailNext(Call::Write, Common::FileErrorCode::WriteFailed);
    // A write error is returned by Lock.
    EXPECT_EQ(storage->Lock("f", "id").Code(), Common::FileErrorCode::WriteFailed);

    tree_->FailNext(Call::Unlock, Common::FileErrorCode::LockFailed);
    // Releasing the storage fails on the unlock, which is only traced, and every file is still
    // closed.
    storage.reset();
    EXPECT_TRUE(HasLineStarting(Lines(), SiteLine(199, "Unable to release exclusive lock on lock storage: "
                                                       "Error: 0x00040017")));
    EXPECT_EQ(tree_->OpenFiles(), 0);
}

}  // namespace
