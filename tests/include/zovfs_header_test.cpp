/*
 * Checks from C++ that the public header's directory record is laid out byte for byte with no
 * padding, and that its open, access and lock constants and its table size keep fixed values.
 */
#include "zovfs.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A two-letter entry is 14 bytes: ino, name_size 3, type, two bytes and the NUL.
TEST(HostHeaderTest, DirentRecordIsPacked) {
    unsigned char buffer[64];
    std::memset(buffer, 0xEE, sizeof(buffer));
    auto* entry = reinterpret_cast<zovfs_dirent*>(buffer);
    entry->ino = 0x0807060504030201ull;
    entry->name_size = 3;
    entry->type = ZOVFS_DIRENT_DIRECTORY;
    std::memcpy(entry->name, "ab", 3);
    // The ino bytes come out lowest first, so the check also holds the test to a little-endian
    // host; the type byte 2 is what ZOVFS_DIRENT_DIRECTORY must equal.
    const unsigned char expected[14] = {1, 2, 3, 4, 5, 6, 7, 8, 3, 0, 2, 'a', 'b', 0};
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof(expected)), 0);
    // The 0xEE fill just past the NUL shows that the writes stopped at the 14th byte.
    EXPECT_EQ(buffer[14], 0xEE);
    EXPECT_EQ(sizeof(zovfs_dirent) + entry->name_size, 14u);
}

TEST(HostHeaderTest, FlagsAndLevels) {
    EXPECT_EQ(ZOVFS_ACCESS_READ_ONLY | ZOVFS_ACCESS_READ_WRITE, ZOVFS_ACCESS_MASK);
    EXPECT_EQ(ZOVFS_OPEN_CREATE, 0x10);
    EXPECT_EQ(ZOVFS_OPEN_TRUNCATE, 0x20);
    EXPECT_EQ(ZOVFS_OPEN_EXCLUSIVE, 0x40);
    EXPECT_EQ(ZOVFS_OPEN_APPEND, 0x80);
    EXPECT_EQ(ZOVFS_OPEN_LOCK_RANGES, 0x100);
    EXPECT_EQ(ZOVFS_LOCK_RELEASE, 0);
    EXPECT_EQ(ZOVFS_LOCK_SHARED, 1);
    EXPECT_EQ(ZOVFS_LOCK_EXCLUSIVE, 2);
    EXPECT_EQ(ZOVFS_READDIR_MIN_BUFFER, 65552u);
    EXPECT_EQ(sizeof(zovfs_ops_t), 23 * sizeof(void*));
}

}  // namespace
