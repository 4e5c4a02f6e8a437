// The stored-file adapters behind the mount back end's file object: the
// calls a host's handle makes reach the storage file through the file
// interfaces.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/network/storage/backend/rio_dir/file.h"
#include "core/network/storage/common/file_open.h"
#include "tests/core/network/storage/common/storage_double.h"

namespace Network {
namespace Storage {
namespace {

using Backend::ZovFile;
using Testing::ManualTaskManager;
using Testing::MemoryStore;
using Testing::TestEnvironment;

using Calls = std::vector<std::string>;

constexpr char16_t kPath[] = u"/box/log.txt";

class AdapterBehindHandleTest : public ::testing::Test {
protected:
    std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
    std::shared_ptr<TestEnvironment> environment_ =
        std::make_shared<TestEnvironment>(store_, std::make_shared<ManualTaskManager>());
};

// Reads through the handle's Read with buffer, size, offset and count, then trims the buffer to
// the count, so a read past the end yields fewer bytes; a failure is reported but the trimmed
// bytes are still returned.
std::string ReadAt(ZovFile& file, std::uint64_t offset, std::uint64_t size) {
    std::string bytes(size, '\0');
    std::uint64_t done = 0;
    const Common::Error error = file.Read(&bytes[0], size, offset, &done);
    EXPECT_TRUE(error.Succeeded()) << Common::ErrorToString(error);
    bytes.resize(done);
    return bytes;
}

TEST_F(AdapterBehindHandleTest, ReadAppendFileServesAppendsReadsAndLocks) {
    // The creating open makes an empty object, and lock_ranges false takes the whole-file lock at
    // open.
    std::unique_ptr<rio_file> adapter = MakeRIOFile(environment_, kPath, false, FileOpening::kCreate);
    // The handle takes ownership of the adapter through its raccess_file base.
    ZovFile file(std::unique_ptr<raccess_file>(adapter.release()), ZOVFS_ACCESS_READ_WRITE, {});
    ASSERT_TRUE(file.open_error().Succeeded());
    EXPECT_EQ(file.committed(), 0u);

    zovfs_append_status_t status{};
    ASSERT_TRUE(file.Append("hello ", 6, 0, &status).Succeeded());
    EXPECT_EQ(status.written, 6u);
    ASSERT_TRUE(file.Append("world", 5, 0, &status).Succeeded());
    std::uint64_t size = 0;
    ASSERT_TRUE(file.Size(&size).Succeeded());
    EXPECT_EQ(size, 11u);
    // The appends reach the store only at Sync, which flushes.
    ASSERT_TRUE(file.Sync().Succeeded());
    EXPECT_EQ(store_->Data(kPath), "hello world");

    // The read side through the rio_file face.
    EXPECT_EQ(ReadAt(file, 0, 11), "hello world");
    // Sixteen bytes asked at offset 6 give the five bytes left before the end.
    EXPECT_EQ(ReadAt(file, 6, 16), "world");
    EXPECT_EQ(ReadAt(file, 11, 4), "");

    std::uint64_t written = 0;
    // Offset 0 is not the end of the eleven-byte file, so the write is refused.
    EXPECT_EQ(file.Write("x", 1, 0, &written).Code(), Common::FileErrorCode::WriteFailed);
    // At offset 11, the current size, the write succeeds as an append.
    ASSERT_TRUE(file.Write("!", 1, 11, &written).Succeeded()) << "a write at the end appends";
    EXPECT_EQ(written, 1u);

    // The back end waits for locks, which stored files do not support.
    EXPECT_EQ(file.Lock(ZOVFS_LOCK_SHARED).Code(), Common::FileErrorCode::NotSupported);
    EXPECT_EQ(file.Lock(ZOVFS_LOCK_EXCLUSIVE).Code(), Common::FileErrorCode::NotSupported);
    EXPECT_EQ(file.Truncate(3).Code(), Common::FileErrorCode::NotSupported);
    std::uint64_t pad = 0;
    EXPECT_EQ(file.Pad(&pad).Code(), Common::FileErrorCode::NotSupported);
    zovfs_alloc_status_t allocation{};
    EXPECT_EQ(file.GetAllocInfo(&allocation).Code(), Common::FileErrorCode::NotSupported);

    // One start and end pair, covering bytes 2 to 4.
    const std::uint64_t ranges[] = {2, 4};
    ASSERT_TRUE(file.Sparse(ranges, 2).Succeeded());
    store_->ClearLog();
    ASSERT_TRUE(file.Sync().Succeeded());
    // Sync flushes, then applies the range with the level raised to exclusive and lowered back.
    EXPECT_EQ(store_->Log(), (Calls{"Flush", "Lock 1>2", "ApplySparse 2-4", "Lock 2>1"}));
    // Release succeeds even though waiting locks are refused.
    ASSERT_TRUE(file.Lock(ZOVFS_LOCK_RELEASE).Succeeded());
    EXPECT_EQ(store_->Data(kPath), "hello world!");
}

TEST_F(AdapterBehindHandleTest, ReadOnlyFileServesReads) {
    store_->Put(kPath, "stored bytes");
    std::unique_ptr<ri_file> adapter = MakeRIFile(environment_, kPath, false);
    ZovFile file(std::unique_ptr<raccess_file>(adapter.release()), ZOVFS_ACCESS_READ_ONLY, {});
    // Twelve bytes, the length of the stored text, are reported as committed at open.
    EXPECT_EQ(file.committed(), 12u);
    // Ten bytes asked at offset 7 give the five left.
    EXPECT_EQ(ReadAt(file, 7, 10), "bytes");
    EXPECT_TRUE(file.Lock(ZOVFS_LOCK_RELEASE).Succeeded());
    // The read-only file held the shared level from open, so release unlocks at level 0.
    EXPECT_EQ(store_->Count("Unlock 0"), 1);
}

}  // namespace
}  // namespace Storage
}  // namespace Network
