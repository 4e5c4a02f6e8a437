/*
 * Tests ZovDirectory::ReadDir, which packs the entries of an i_dir iterator into a caller's buffer
 * as records, using an in-memory tree. As Parse reads them, each record is an 8-byte inode, a
 * 16-bit name size that counts the trailing NUL, a type byte and the name. A record whose name
 * size is zero is the 10-byte end record that closes the listing. The fixture opens a directory
 * through the tree's root and hands its iterator and the directory itself to a ZovDirectory. Read
 * presets the buffer to 0xEE so that bytes ReadDir did not write stay visible.
 */
#include "core/network/storage/backend/rio_dir/directory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/core/common/recording_trace_sink.h"
#include "tests/support/memory_tree.h"

namespace Network {
namespace Storage {
namespace Backend {
namespace {

using ZovTesting::Call;
using ZovTesting::MemoryTree;

// The capacity every test passes. One byte less is refused, as the below-the-minimum test shows,
// and the end-record test's arithmetic puts it at 65552 bytes.
constexpr std::uint64_t kMinimum = ZOVFS_READDIR_MIN_BUFFER;

// One parsed record. operator== compares all three fields, so whole vectors of entries can be
// compared at once.
struct Entry {
    std::uint64_t ino;
    std::string name;
    std::uint8_t type;
    bool operator==(const Entry& other) const {
        return ino == other.ino && name == other.name && type == other.type;
    }
};

// Parses what a listing call left in the buffer; ended tells whether the end
// record closed it.
std::vector<Entry> Parse(const std::vector<std::uint8_t>& buffer, std::uint64_t size, bool* ended) {
    // Parsed records are collected in buffer order, which is the order ReadDir packed them.
    std::vector<Entry> entries;
    *ended = false;
    std::uint64_t at = 0;
    // At least 10 bytes must remain, the length of an end record. A regular record takes 11 +
    // name_size bytes: the name "a" has name_size 2 and takes 13.
    while (at + 10 <= size) {
        std::uint16_t name_size;
        std::memcpy(&name_size, &buffer[at + 8], 2);
        // A zero name size marks the end record. It ends the listing only if it is exactly the
        // last 10 reported bytes; if anything follows it, ended stays false.
        if (name_size == 0) {
            *ended = at + 10 == size;
            return entries;
        }
        Entry entry;
        std::memcpy(&entry.ino, &buffer[at], 8);
        // The type byte sits at offset 10, right after the two name-size bytes, and the name
        // starts at offset 11.
        entry.type = buffer[at + 10];
        // name_size - 1 drops the NUL, so the stored name holds just the visible bytes.
        entry.name.assign(reinterpret_cast<const char*>(&buffer[at + 11]), name_size - 1);
        EXPECT_EQ(buffer[at + 11 + name_size - 1], 0) << "each name ends with a NUL";
        entries.push_back(entry);
        // The next record starts right after this record's NUL.
        at += 11 + name_size;
    }
    // Reached only when no end record was seen. A partial record left at the tail would stop the
    // loop short, and this check would then fail.
    EXPECT_EQ(at, size) << "records fill the reported size exactly";
    return entries;
}

// Each test gets a fresh MemoryTree, so files added in one test never show up in another.
class ZovDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override { tree_ = MemoryTree::Create(); }

    // Opens the directory from the root and takes its iterator. The ZovDirectory owns both
    // afterwards and gets an empty weak_ptr, so it has no task manager to use.
    std::unique_ptr<ZovDirectory> List(const std::u16string& path) {
        auto root = tree_->OpenRoot();
        std::unique_ptr<rio_dir> dir(root->OpenDir(path.c_str()));
        EXPECT_NE(dir, nullptr);
        std::unique_ptr<i_dir::iterator> it(dir->GetIterator());
        EXPECT_NE(it, nullptr);
        return std::make_unique<ZovDirectory>(std::move(it), std::move(dir), std::weak_ptr<TaskManager>());
    }

    // Refills the buffer with 0xEE on every call, so stale bytes from a previous call cannot pass
    // for new output. The size that ReadDir reports is copied out even when it fails.
    Common::Error Read(ZovDirectory& dir, std::uint64_t capacity, std::vector<std::uint8_t>* buffer,
                       std::uint64_t* size) {
        buffer->assign(capacity, 0xEE);
        zovfs_readdir_status_t status{buffer->data(), capacity};
        const Common::Error error = dir.ReadDir(&status);
        *size = status.size;
        return error;
    }

    std::shared_ptr<MemoryTree> tree_;
};

// Covers one entry of each kind the tree can hold (file, directory and symbolic link), all in a
// single call.
TEST_F(ZovDirectoryTest, ThreeEntriesAndTheEndRecordInOneCall) {
    tree_->AddFile(u"d/a", "1");
    tree_->AddDirectory(u"d/bb");
    tree_->AddEntry(u"d/ccc", entry_symlink);
    auto dir = List(u"d");
    EXPECT_TRUE(dir->IsDirectory());
    std::vector<std::uint8_t> buffer;
    std::uint64_t size = 0;
    ASSERT_TRUE(Read(*dir, kMinimum, &buffer, &size).Succeeded());
    // The records for a, bb and ccc are 13, 14 and 15 bytes long, and the end record adds 10, for
    // 52 bytes in all.
    EXPECT_EQ(size, (11u + 2) + (11 + 3) + (11 + 4) + 10);
    bool ended = false;
    const std::vector<Entry> entries = Parse(buffer, size, &ended);
    EXPECT_TRUE(ended);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "a");
    EXPECT_EQ(entries[0].type, ZOVFS_DIRENT_FILE);
    EXPECT_EQ(entries[1].name, "bb");
    EXPECT_EQ(entries[1].type, ZOVFS_DIRENT_DIRECTORY);
    EXPECT_EQ(entries[2].name, "ccc");
    EXPECT_EQ(entries[2].type, ZOVFS_DIRENT_OTHER) << "a symbolic link is another kind";
    // The inodes of different entries must differ, so ReadDir does not write one shared value.
    EXPECT_NE(entries[0].ino, entries[1].ino);
    // The end record's first 8 bytes are left as they were.
    EXPECT_EQ(buffer[size - 10], 0xEE);
    // size - 3 is the eighth and last of those bytes. size - 2 and size - 1 hold the zero name
    // size.
    EXPECT_EQ(buffer[size - 3], 0xEE);

    // Once the end record has been delivered, any further call answers 0x285000a
    // (BackendErrorCode::ListingEnded) instead of another end record.
    const Common::Error finished = Read(*dir, kMinimum, &buffer, &size);
    EXPECT_EQ(finished.Code(), 0x285000au);
    EXPECT_EQ(finished.Location().line, 62u);
}

TEST_F(ZovDirectoryTest, EmptyDirectoryGivesTheEndRecordAlone) {
    tree_->AddDirectory(u"empty");
    auto dir = List(u"empty");
    std::vector<std::uint8_t> buffer;
    std::uint64_t size = 0;
    ASSERT_TRUE(Read(*dir, kMinimum, &buffer, &size).Succeeded());
    // An empty directory yields only the end record. Bytes 8 and 9, its name size, are zero, while
    // its inode bytes are not checked.
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(buffer[8], 0);
    EXPECT_EQ(buffer[9], 0);
    EXPECT_EQ(Read(*dir, kMinimum, &buffer, &size).Code(), 0x285000au);
}

TEST_F(ZovDirectoryTest, BufferBelowTheMinimumIsRefusedWithoutDisturbingTheListing) {
    tree_->AddFile(u"d/a", "");
    auto dir = List(u"d");
    std::vector<std::uint8_t> buffer;
    std::uint64_t size = 0;
    // A buffer one byte short is refused with ListingBufferTooSmall. The call that follows still
    // finds the one entry, so the refusal took nothing from the iterator.
    const Common::Error small = Read(*dir, kMinimum - 1, &buffer, &size);
    EXPECT_EQ(small.Code(), 0x2850009u);
    EXPECT_EQ(small.Location().line, 59u);
    ASSERT_TRUE(Read(*dir, kMinimum, &buffer, &size).Succeeded());
    bool ended = false;
    EXPECT_EQ(Parse(buffer, size, &ended).size(), 1u);
    EXPECT_TRUE(ended);
}

// Each name is 209 bytes long, so each record is 11 + 210 = 221 bytes. 700 records come to 154700
// bytes, which needs at least three buffers of the minimum size.
TEST_F(ZovDirectoryTest, ListingSplitAcrossCallsLosesAndRepeatsNothing) {
    std::vector<std::string> names;
    for (int i = 0; i < 700; ++i) {
        // 1000 + i keeps the number four digits wide, so the names also sort in the order they
        // were added.
        std::string name = "entry" + std::to_string(1000 + i) + std::string(200, 'x');
        names.push_back(name);
        tree_->AddFile(u"big/" + std::u16string(name.begin(), name.end()), "");
    }
    auto dir = List(u"big");
    std::vector<std::string> seen;
    std::vector<std::uint8_t> buffer;
    bool ended = false;
    int calls = 0;
    while (!ended) {
        std::uint64_t size = 0;
        ASSERT_TRUE(Read(*dir, kMinimum, &buffer, &size).Succeeded());
        // No call may report more than the capacity it was given.
        ASSERT_LE(size, kMinimum);
        for (const Entry& entry : Parse(buffer, size, &ended)) seen.push_back(entry.name);
        // Bounds the loop, so a listing that never ends fails the test instead of hanging it.
        ASSERT_LT(++calls, 10);
    }
    EXPECT_GT(calls, 1);
    // Equality over the full sequence shows that no entry was lost or repeated at the boundaries
    // between calls.
    EXPECT_EQ(seen, names);
}

TEST_F(ZovDirectoryTest, EndRecordWaitsForTheNextCallWhenFewerThanTenBytesRemain) {
    // 309 records of 212 bytes and one of 39 fill 65547 of 65552 bytes.
    for (int i = 0; i < 309; ++i) {
        // "n", three digits and 196 'y' make a 200-byte name, so name_size is 201 and the record
        // is 212 bytes.
        const std::string name = "n" + std::to_string(100 + i) + std::string(196, 'y');
        tree_->AddFile(u"full/" + std::u16string(name.begin(), name.end()), "");
    }
    // A 27-byte name sorting after every "n" name gives a 39-byte record that lands last. It
    // leaves 5 bytes free, which is fewer than the 10 an end record needs.
    tree_->AddFile(u"full/z" + std::u16string(26, u'z'), "");
    auto dir = List(u"full");
    std::vector<std::uint8_t> buffer;
    std::uint64_t size = 0;
    ASSERT_TRUE(Read(*dir, kMinimum, &buffer, &size).Succeeded());
    EXPECT_EQ(size, 65547u);
    // ended starts true so the test can see Parse clear it.
    bool ended = true;
    EXPECT_EQ(Parse(buffer, size, &ended).size(), 310u);
    EXPECT_FALSE(ended);
    ASSERT_TRUE(Read(*dir, kMinimum, &buffer, &size).Succeeded());
    EXPECT_EQ(size, 10u) << "the end record alone";
    EXPECT_EQ(Read(*dir, kMinimum, &buffer, &size).Code(), 0x285000au);
}

TEST_F(ZovDirectoryTest, NameWithoutUtf8FormIsLeftOut) {
    // The sink is created before the listing so it captures the error that ReadDir traces while
    // skipping the name.
    Common::RecordingTraceSink sink;
    tree_->AddFile(u"d/good", "");
    // A lone surrogate has no UTF-8 form. The entry is skipped, and the listing still ends
    // normally with the remaining entry.
    tree_->AddFile(u"d/h\xD800", "");  // an unpaired surrogate
    auto dir = List(u"d");
    std::vector<std::uint8_t> buffer;
    std::uint64_t size = 0;
    ASSERT_TRUE(Read(*dir, kMinimum, &buffer, &size).Succeeded());
    bool ended = false;
    const std::vector<Entry> entries = Parse(buffer, size, &ended);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "good");
    EXPECT_TRUE(ended);
    const auto errors = sink.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].level, 1u);
    // The skipped name is reported once at level 1, and the listing itself still succeeds.
    EXPECT_EQ(errors[0].error.Code(), 0x40029u);
    EXPECT_EQ(errors[0].error.Location().line, 85u);
}

TEST_F(ZovDirectoryTest, NameTooLongForARecordIsLeftOut) {
    // name_size counts the NUL in 16 bits: 65534 bytes fit, 65535 do not.
    tree_->AddFile(u"d/" + std::u16string(65534, u'a'), "");
    // The 65534-byte name needs a record of 11 + 65535 = 65546 bytes. With the 10-byte end record
    // that comes to 65556, more than the buffer holds, so the end record may arrive in a second
    // call.
    tree_->AddFile(u"d/" + std::u16string(65535, u'b'), "");
    auto dir = List(u"d");
    std::vector<std::uint8_t> buffer;
    std::uint64_t size = 0;
    ASSERT_TRUE(Read(*dir, kMinimum, &buffer, &size).Succeeded());
    bool ended = false;
    std::vector<Entry> entries = Parse(buffer, size, &ended);
    // The second call is expected to bring only the end record. Its entries are not kept, and the
    // count below covers the first call alone.
    if (!ended) {
        ASSERT_TRUE(Read(*dir, kMinimum, &buffer, &size).Succeeded());
        Parse(buffer, size, &ended);
    }
    EXPECT_TRUE(ended);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name.size(), 65534u);
}

TEST_F(ZovDirectoryTest, IteratorFailureEndsTheListingWithThatError) {
    for (const char16_t* name : {u"d/a", u"d/b", u"d/c"}) tree_->AddFile(name, "");
    auto dir = List(u"d");
    // Makes the next iterator step fail with the given code. The test then expects the first entry
    // already packed, then the failure.
    tree_->FailNext(Call::Next, 0x40001);
    std::vector<std::uint8_t> buffer;
    std::uint64_t size = 0;
    EXPECT_EQ(Read(*dir, kMinimum, &buffer, &size).Code(), 0x40001u);
    bool ended = true;
    // The reported size still covers the record packed before the failure, and no end record
    // follows it.
    EXPECT_EQ(Parse(buffer, size, &ended).size(), 1u) << "what was packed stays counted";
    EXPECT_FALSE(ended);
    // After an iterator error the listing is over, and the next call answers ListingEnded.
    EXPECT_EQ(Read(*dir, kMinimum, &buffer, &size).Code(), 0x285000au);
}

// Operations meant for files answer 0x4001f when called on a directory object.
TEST_F(ZovDirectoryTest, FileOperationsAreInvalid) {
    tree_->AddDirectory(u"d");
    auto dir = List(u"d");
    std::uint64_t size;
    EXPECT_EQ(dir->Size(&size).Code(), 0x4001fu);
    EXPECT_EQ(dir->Sync().Code(), 0x4001fu);
}

}  // namespace
}  // namespace Backend
}  // namespace Storage
}  // namespace Network
