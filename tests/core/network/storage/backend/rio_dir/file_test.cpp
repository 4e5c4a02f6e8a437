/*
 * Tests ZovFile, which wraps a raccess_file together with the host's access flags and answers
 * read, write, append, truncate, lock, sync, sparse and allocation-map calls. The fixture adds
 * file f with "0123456789", and Open wraps a fresh OpenIO handle with an empty task-manager
 * pointer. The access flags decide which calls reach the file. An error the file raises is
 * returned once and does not carry into the next call. Append keeps a committed size that moves
 * only when a flush succeeds, and it flushes on its own after 8 MiB of growth.
 */
#include "core/network/storage/backend/rio_dir/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/memory_tree.h"

namespace Network {
namespace Storage {
namespace Backend {
namespace {

using ZovTesting::Call;
using ZovTesting::MemoryTree;

// Used to build the 8 MiB growth that triggers an automatic flush.
constexpr std::uint64_t kMiB = 1024 * 1024;

class ZovFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree_ = MemoryTree::Create();
        tree_->AddFile(u"f", "0123456789");
        root_ = tree_->OpenRoot();
    }

    // The second argument to OpenIO is passed as false in every test here.
    std::unique_ptr<ZovFile> Open(std::uint32_t flags, const char16_t* name = u"f") {
        std::unique_ptr<raccess_file> file(root_->OpenIO(name, false));
        EXPECT_NE(file, nullptr);
        return std::make_unique<ZovFile>(std::move(file), flags, std::weak_ptr<TaskManager>());
    }

    std::shared_ptr<MemoryTree> tree_;
    std::unique_ptr<rio_dir> root_;
};

// f is 10 bytes long. A 4-byte read at offset 3 gives "3456", and a 16-byte read at offset 8
// returns only "89".
TEST_F(ZovFileTest, ReadAndWriteAtOffsets) {
    auto file = Open(ZOVFS_ACCESS_READ_WRITE);
    char buffer[16] = {};
    // done starts at 99 so a read that left it alone would show.
    std::uint64_t done = 99;
    ASSERT_TRUE(file->Read(buffer, 4, 3, &done).Succeeded());
    EXPECT_EQ(std::string(buffer, done), "3456");
    ASSERT_TRUE(file->Read(buffer, 16, 8, &done).Succeeded()) << "a short read is no error";
    EXPECT_EQ(std::string(buffer, done), "89");
    // Writing at offset 10, the current end, extends the file rather than overwriting it.
    ASSERT_TRUE(file->Write("ab", 2, 10, &done).Succeeded());
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(tree_->Data(u"f"), "0123456789ab");
}

// Reads and shared locks need read access and otherwise fail with NotOpenForReading (0x2850007).
// Writes, appends, truncation and exclusive locks need write access and otherwise fail with
// 0x4000c. Releasing a lock and syncing succeed under every access mode.
TEST_F(ZovFileTest, AccessGuards) {
    struct Case {
        std::uint32_t access;
        bool can_read;
        bool can_write;
    };
    const Case kCases[] = {
        {ZOVFS_ACCESS_READ_ONLY, true, false},
        {ZOVFS_ACCESS_READ_WRITE, true, true},
        {ZOVFS_ACCESS_WRITE_ONLY, false, true},
    };
    for (const Case& c : kCases) {
        auto file = Open(c.access);
        char buffer[4];
        std::uint64_t done = 0;
        zovfs_append_status_t status{};
        // Kept as int because the comparison casts Code() to int on the read side.
        const int read_code = c.can_read ? 0 : 0x2850007;
        const unsigned write_code = c.can_write ? 0 : 0x4000c;
        EXPECT_EQ(static_cast<int>(file->Read(buffer, 1, 0, &done).Code()), read_code) << c.access;
        EXPECT_EQ(static_cast<int>(file->Lock(ZOVFS_LOCK_SHARED).Code()), read_code) << c.access;
        EXPECT_EQ(file->Write("x", 1, 10, &done).Code(), write_code) << c.access;
        EXPECT_EQ(file->Append("x", 1, 0, &status).Code(), write_code) << c.access;
        EXPECT_EQ(file->Truncate(3).Code(), write_code) << c.access;
        EXPECT_EQ(file->Lock(ZOVFS_LOCK_EXCLUSIVE).Code(), write_code) << c.access;
        EXPECT_TRUE(file->Lock(ZOVFS_LOCK_RELEASE).Succeeded()) << c.access;
        EXPECT_TRUE(file->Sync().Succeeded()) << c.access;
    }
    // Checks which function the refusal records as its source: GetROFile for write-side refusals
    // and GetRIFile for read-side ones.
    const Common::Error refused = Open(ZOVFS_ACCESS_READ_ONLY)->Truncate(0);
    EXPECT_STREQ(refused.Location().function, "GetROFile");
    EXPECT_EQ(refused.Location().line, 280u);
    char buffer[1];
    std::uint64_t done;
    const Common::Error unreadable = Open(ZOVFS_ACCESS_WRITE_ONLY)->Read(buffer, 1, 0, &done);
    EXPECT_STREQ(unreadable.Location().function, "GetRIFile");
    EXPECT_EQ(unreadable.Location().line, 273u);
}

// The shape of a stored read-write file: a reading implementation joined
// with rio_file, so that the file holds two ri_file bases.
class ReadingFile : public ri_file {
public:
    // Copies whatever is left after the position, up to size. A position at or past the end gives
    // done = 0.
    void Read(void* buffer, std::uint64_t size, std::uint64_t* done) override {
        *done = std::min<std::uint64_t>(size, data_.size() - std::min<std::uint64_t>(position_, data_.size()));
        std::memcpy(buffer, data_.data() + position_, *done);
        position_ += *done;
    }
    // Stores any offset as the new position without clamping it, and returns that position.
    std::uint64_t Seek(std::int64_t offset) override { return position_ = static_cast<std::uint64_t>(offset); }
    // Relative and end-based seeks both go through Seek, so the same rule applies to all three.
    std::uint64_t SeekRelative(std::int64_t delta) override {
        return Seek(static_cast<std::int64_t>(position_) + delta);
    }
    std::uint64_t SeekEnd(std::int64_t offset) override {
        return Seek(static_cast<std::int64_t>(data_.size()) + offset);
    }

protected:
    // protected so that ReadWriteFile's Read can rely on the same data and position.
    std::string data_ = "stored bytes";
    std::uint64_t position_ = 0;
};

// Inherits ri_file twice, through ReadingFile and through rio_file. Read is overridden again so
// the final class has one unambiguous reader that forwards to ReadingFile.
class ReadWriteFile final : public ReadingFile, public rio_file {
public:
    void Read(void* buffer, std::uint64_t size, std::uint64_t* done) override {
        ReadingFile::Read(buffer, size, done);
    }
    // Writes report nothing written, and the other write-side calls do nothing.
    void Write(const void*, std::uint64_t, std::uint64_t* done) override { *done = 0; }
    void Flush() override {}
    void Truncate(std::uint64_t) override {}
    void Lock(std::uint64_t, std::uint64_t, bool) override {}
};

TEST(ZovFileShapeTest, ReadWriteFileWithTwoReadingBasesIsRead) {
    // ZovFile must still find the reading side of this two-base object when it opens the object
    // for reading and writing.
    ZovFile file(std::make_unique<ReadWriteFile>(), ZOVFS_ACCESS_READ_WRITE, std::weak_ptr<TaskManager>());
    char buffer[8] = {};
    std::uint64_t done = 0;
    // Skipping the 7 bytes of "stored " leaves "bytes" at offset 7, and 5 bytes are read.
    ASSERT_EQ(file.Read(buffer, 5, 7, &done).Code(), 0u);
    EXPECT_EQ(std::string(buffer, done), "bytes");
    EXPECT_EQ(file.Lock(ZOVFS_LOCK_SHARED).Code(), 0x4000eu) << "the file's own answer reaches the host";
}

TEST_F(ZovFileTest, SyncOfAReadOnlyHandleLeavesTheFileAlone) {
    // The failure is armed before any handle is opened, so it fires at the first flush that
    // actually reaches the file.
    tree_->FailNext(Call::Flush, 0x40003);
    // A read-only handle's sync never calls flush, so the armed failure stays pending and the
    // flush count stays 0.
    EXPECT_TRUE(Open(ZOVFS_ACCESS_READ_ONLY)->Sync().Succeeded());
    EXPECT_EQ(tree_->FlushCount(u"f"), 0);
    // The first read-write sync hits the armed failure and returns the file's own code.
    EXPECT_EQ(Open(ZOVFS_ACCESS_READ_WRITE)->Sync().Code(), 0x40003u) << "the file's own error";
    EXPECT_TRUE(Open(ZOVFS_ACCESS_READ_WRITE)->Sync().Succeeded());
    // After one failed and one good read-write sync, the count stands at one.
    EXPECT_EQ(tree_->FlushCount(u"f"), 1);
}

TEST_F(ZovFileTest, ErrorsAreTakenOutOfTheFile) {
    auto file = Open(ZOVFS_ACCESS_READ_WRITE);
    tree_->FailNext(Call::Read, 0x40001);
    char buffer[4];
    std::uint64_t done;
    EXPECT_EQ(file->Read(buffer, 4, 0, &done).Code(), 0x40001u);
    // A successful read right after the failure shows the error was taken out of the file rather
    // than left to repeat.
    EXPECT_TRUE(file->Read(buffer, 4, 0, &done).Succeeded()) << "the next call starts clean";
}

TEST_F(ZovFileTest, AppendReportsWrittenAndCommitted) {
    auto file = Open(ZOVFS_ACCESS_READ_WRITE);
    zovfs_append_status_t status{};
    // written is what went into the file. committed_size stays at the 10 flushed bytes because no
    // flush has happened yet.
    ASSERT_TRUE(file->Append("abc", 3, 7, &status).Succeeded());
    EXPECT_EQ(status.written, 3u);
    EXPECT_EQ(status.committed_size, 10u);
    EXPECT_EQ(tree_->Data(u"f"), "0123456789abc");
    std::uint64_t size = 0;
    ASSERT_TRUE(file->Size(&size).Succeeded());
    // Size reports the file's current length, 10 + 3 = 13, whether or not the data has been
    // flushed.
    EXPECT_EQ(size, 13u) << "the size includes what is not flushed";
}

TEST_F(ZovFileTest, ShortAppendIsADiskFull) {
    auto file = Open(ZOVFS_ACCESS_READ_WRITE);
    // Lets only 2 bytes through, so a 4-byte append comes up short.
    tree_->LimitWrites(2);
    zovfs_append_status_t status{};
    const Common::Error error = file->Append("abcd", 4, 0, &status);
    EXPECT_EQ(error.Code(), 0x40004u);
    EXPECT_EQ(error.Location().line, 125u);
    // On the short write, written still reports the 2 bytes that did go in.
    EXPECT_EQ(status.written, 2u) << "the status holds what was written";
}

TEST_F(ZovFileTest, AppendWithoutBufferGrowsTheFile) {
    auto file = Open(ZOVFS_ACCESS_READ_WRITE);
    zovfs_append_status_t status{};
    // With no data pointer the file grows by size bytes, from 10 to 4106.
    ASSERT_TRUE(file->Append(nullptr, 4096, 0, &status).Succeeded());
    EXPECT_EQ(status.written, 4096u);
    EXPECT_EQ(tree_->Data(u"f").size(), 10u + 4096u);

    tree_->FailNext(Call::Truncate, 0x4000e);  // as a stored file refuses
    status = {};
    // Growth without a buffer goes through the file's truncate, so a failed truncate fails the
    // append and reports nothing written.
    EXPECT_EQ(file->Append(nullptr, 4096, 0, &status).Code(), 0x4000eu);
    EXPECT_EQ(status.written, 0u);
}

TEST_F(ZovFileTest, GrowthBeyondTheLargestOffsetIsRefused) {
    // The largest signed 64-bit offset. The file may not end beyond it.
    constexpr std::uint64_t kLargest = 0x7FFFFFFFFFFFFFFF;
    const std::uint64_t kSizes[] = {
        ~std::uint64_t{0} - 9,  // end + size wraps to 0
        kLargest - 9,           // the end would be 2^63
        ~std::uint64_t{0},
    };
    // f is 10 bytes long, so each listed size pushes the end past kLargest or wraps it around.
    auto file = Open(ZOVFS_ACCESS_READ_WRITE);
    for (std::uint64_t size : kSizes) {
        // Preset to 77 and 88 so any write to the status shows. Every refusal here happens before
        // the file or the status is touched.
        zovfs_append_status_t status{77, 88};
        const Common::Error error = file->Append(nullptr, size, 0, &status);
        EXPECT_EQ(error.Code(), 0x4001fu) << size;
        EXPECT_STREQ(error.Location().function, "Append");
        EXPECT_EQ(error.Location().line, 118u);
        EXPECT_EQ(status.written, 77u) << "the status is not written";
        EXPECT_EQ(status.committed_size, 88u);
        EXPECT_EQ(tree_->Data(u"f"), "0123456789") << "the file stays as it was";
    }
}

// Growth of 0x7FFFFF bytes, one short of 8 MiB, does not flush. Growth of exactly 0x800000 flushes
// once and commits the whole growth.
TEST_F(ZovFileTest, AutomaticFlushAfterEightMebibytesOfGrowth) {
    struct Case {
        std::uint64_t growth;
        bool flushed;
    };
    const Case kCases[] = {{0x7FFFFF, false}, {0x800000, true}};
    for (const Case& c : kCases) {
        // Each case starts from a new empty g and removes it at the end, so the growth counts from
        // zero every time.
        tree_->AddFile(u"g", "");
        auto file = Open(ZOVFS_ACCESS_READ_WRITE, u"g");
        const std::string data(c.growth, 'x');
        zovfs_append_status_t status{};
        ASSERT_TRUE(file->Append(data.data(), data.size(), 0, &status).Succeeded());
        EXPECT_EQ(tree_->FlushCount(u"g"), c.flushed ? 1 : 0) << c.growth;
        EXPECT_EQ(status.committed_size, c.flushed ? c.growth : 0u) << c.growth;
        // committed() on the object agrees with the committed_size in the status.
        EXPECT_EQ(file->committed(), c.flushed ? c.growth : 0u) << c.growth;
        root_->Remove(u"g");
    }
}

TEST_F(ZovFileTest, FailedAutomaticFlushCommitsNothingAndIsRetried) {
    tree_->AddFile(u"g", "");
    auto file = Open(ZOVFS_ACCESS_READ_WRITE, u"g");
    // Exactly 8 MiB, the smallest growth that triggers the automatic flush.
    const std::string data(8 * kMiB, 'x');
    tree_->FailNext(Call::Flush, 0x40003);
    zovfs_append_status_t status{};
    // The append's data is written in full, but the flush's error becomes the append's result.
    EXPECT_EQ(file->Append(data.data(), data.size(), 0, &status).Code(), 0x40003u);
    EXPECT_EQ(status.written, data.size());
    EXPECT_EQ(status.committed_size, 0u) << "a failed flush reports no new size";
    EXPECT_EQ(file->committed(), 0u);

    status = {};
    // Growth since the last commit is still at least 8 MiB, so even a 1-byte append flushes. This
    // time it succeeds and commits 8 MiB + 1.
    ASSERT_TRUE(file->Append("y", 1, 0, &status).Succeeded());
    EXPECT_EQ(tree_->FlushCount(u"g"), 1) << "the next append flushes again";
    EXPECT_EQ(status.committed_size, data.size() + 1);
}

TEST_F(ZovFileTest, PadIsRefusedLikeAStoredFile) {
    std::uint64_t out = 55;
    // Pad answers 0x4000e and still zeroes its output, which was preset to 55 so the write shows.
    EXPECT_EQ(Open(ZOVFS_ACCESS_READ_WRITE)->Pad(&out).Code(), 0x4000eu);
    EXPECT_EQ(out, 0u);
}

TEST_F(ZovFileTest, LockLevels) {
    auto file = Open(ZOVFS_ACCESS_READ_WRITE);
    // Levels 0, 1 and 2 are accepted. Any higher level is refused with 0x4001f before it reaches
    // the file.
    for (std::uint32_t level : {0u, 1u, 2u}) EXPECT_TRUE(file->Lock(level).Succeeded()) << level;
    const Common::Error invalid = file->Lock(3);
    EXPECT_EQ(invalid.Code(), 0x4001fu);
    EXPECT_EQ(invalid.Location().line, 223u);
    tree_->FailNext(Call::Lock, 0x4000e);
    // A failure raised by the file's own lock is passed through unchanged.
    EXPECT_EQ(file->Lock(ZOVFS_LOCK_EXCLUSIVE).Code(), 0x4000eu);
}

// Ranges come in pairs of start and end and are sent to the file as pairs of offset and length.
// For example, {20, 25} becomes (20, 5).
TEST_F(ZovFileTest, SparseRanges) {
    constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};
    struct Case {
        const char* name;
        std::vector<std::uint64_t> ranges;
        Common::ErrorCode code;
        std::uint32_t line;
        // The expected pairs as MemoryTree recorded them, as signed offset and length.
        std::vector<std::pair<std::int64_t, std::int64_t>> sent;
    };
    const Case kCases[] = {
        {"empty", {}, 0, 0, {}},
        {"odd count", {1, 2, 3}, 0x4001f, 229, {}},
        {"empty range", {100, 100}, 0x4001f, 235, {}},
        {"inverted range after a good one", {0, 10, 20, 5}, 0x4001f, 235, {}},
        {"two ranges", {0, 10, 20, 25}, 0, 0, {{0, 10}, {20, 5}}},
        {"end clamped", {5, kAllOnes}, 0, 0, {{5, 0x7FFFFFFFFFFFFFFF - 5}}},
    };
    for (const Case& c : kCases) {
        tree_->AddFile(u"s", "");
        auto file = Open(ZOVFS_ACCESS_READ_ONLY, u"s");  // accepted on any access
        const Common::Error error = file->Sparse(c.ranges.data(), c.ranges.size());
        EXPECT_EQ(error.Code(), c.code) << c.name;
        if (c.code != 0) {
            EXPECT_EQ(error.Location().line, c.line) << c.name;
        }
        // Compared in every case, so a refusal must also leave no ranges behind.
        EXPECT_EQ(tree_->SparseRanges(u"s"), c.sent) << c.name;
        root_->Remove(u"s");
    }
}

TEST_F(ZovFileTest, SparseStopsAtTheFirstRefusal) {
    auto file = Open(ZOVFS_ACCESS_READ_WRITE);
    const std::uint64_t ranges[] = {0, 1, 2, 3, 4, 5};
    // The first range already fails, and the remaining two are never sent.
    tree_->FailNext(Call::FileIoctl, 0x40003);
    EXPECT_EQ(file->Sparse(ranges, 6).Code(), 0x40003u);
    EXPECT_TRUE(tree_->SparseRanges(u"f").empty()) << "nothing after the failure";
}

TEST_F(ZovFileTest, AllocationMapIsCoarsened) {
    // The answer gives granularity 1, a unit of 4, nine counts and an offset of 4096.
    tree_->SetAllocationAnswer({1, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 4096});
    auto file = Open(ZOVFS_ACCESS_READ_ONLY);
    std::uint64_t entries[8] = {};
    zovfs_alloc_status_t status{0, entries, 8, 0, 0};
    ASSERT_TRUE(file->GetAllocInfo(&status).Succeeded());
    // Four units of 4 merge into one of 16 by summing their counts: 1+2+3+4 = 10, 5+6+7+8 = 26,
    // and the leftover 9 stays alone. That leaves 3 entries.
    EXPECT_EQ(status.unit, 16u);
    EXPECT_EQ(status.granularity, 1u);
    EXPECT_EQ(status.offset, 4096u);
    ASSERT_EQ(status.count, 3u);
    EXPECT_EQ(std::vector<std::uint64_t>(entries, entries + 3), (std::vector<std::uint64_t>{10, 26, 9}));

    // Coarse enough already; the count is cut to the host's capacity.
    tree_->SetAllocationAnswer({1, 16, {1, 2, 3}, 0});
    // On input, the third field gives the host's capacity. On output, count holds how many entries
    // were written.
    status = {0, entries, 2, 0, 0};
    ASSERT_TRUE(file->GetAllocInfo(&status).Succeeded());
    EXPECT_EQ(status.unit, 16u);
    // The unit is already 16, so nothing is merged, and the 3 counts are cut to the capacity of 2.
    EXPECT_EQ(status.count, 2u);
}

TEST_F(ZovFileTest, AllocationAnswerWithoutAUsableUnitIsRefused) {
    struct Case {
        std::uint64_t granularity;
        std::uint64_t unit;
    };
    // Each answer here has no usable unit, and the whole call is refused with 0x4000e.
    const Case kCases[] = {
        {1, 0},
        {0, std::uint64_t{1} << 63},  // no size at all; coarsening would divide by 0
        {0, ~std::uint64_t{0}},
    };
    for (const Case& c : kCases) {
        tree_->SetAllocationAnswer({c.granularity, c.unit, {1, 2}, 0});
        std::uint64_t entries[4] = {};
        // The status is preset (offset 7, capacity 4) so the test can see that a refusal leaves it
        // unchanged.
        zovfs_alloc_status_t status{7, entries, 4, 0, 0};
        EXPECT_EQ(Open(ZOVFS_ACCESS_READ_ONLY)->GetAllocInfo(&status).Code(), 0x4000eu) << c.unit;
        EXPECT_EQ(status.offset, 7u) << "the status is not changed";
        EXPECT_EQ(status.count, 4u);
    }
}

TEST_F(ZovFileTest, DirectoryOperationsAreInvalid) {
    auto file = Open(ZOVFS_ACCESS_READ_WRITE);
    zovfs_readdir_status_t listing{nullptr, 0};
    // Listing a directory is invalid on a file, and the error names file_object as its source.
    const Common::Error error = file->ReadDir(&listing);
    EXPECT_EQ(error.Code(), 0x4001fu);
    EXPECT_STREQ(error.Location().file, "core/network/storage/backend/rio_dir/file_object");
    EXPECT_EQ(error.Location().line, 122u);
    EXPECT_FALSE(file->IsDirectory());
    // The handle a file gives the host is the object's own address.
    EXPECT_EQ(file->GetHandle(), reinterpret_cast<std::uintptr_t>(file.get()));
}

TEST(InvalidFileObjectTest, AnswersItsErrorAndRunsNothing) {
    const Common::Error invalid(0x40025, Common::MakeErrorLocation("core/test", "Get", 1));
    // An InvalidFileObject holds one error and returns it from PushTask without running the task.
    InvalidFileObject object(invalid);
    EXPECT_EQ(object.PushTask(ZovTask([] { return Common::Error(); }, nullptr, nullptr)).Record(),
              invalid.Record());
    std::uint64_t size;
    // Its Size answers 0x4001f, as a directory's Size does.
    EXPECT_EQ(object.Size(&size).Code(), 0x4001fu);
    EXPECT_FALSE(object.IsDirectory());
}

}  // namespace
}  // namespace Backend
}  // namespace Storage
}  // namespace Network
