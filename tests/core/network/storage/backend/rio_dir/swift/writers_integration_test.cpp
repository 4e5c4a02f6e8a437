// Writers of one file against the test bed's store (scripts/with-testbed):
// a size commit over a main object that another writer has replaced fails
// with 0x40026 and leaves that writer's version whole, whether the two
// handles share a mount or not; a lone writer's commits (appends past the
// first chunk, syncs, the automatic flush, a rename's final metadata, an
// unlink's mark) all still hold; and the store takes the entity tag in the
// forms the file's conditional copies may carry it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/swift/client/keystone_v1_token_provider.h"
#include "tests/core/network/storage/backend/rio_dir/swift/linked_mount.h"
#include "tests/core/network/storage/backend/rio_dir/swift/linked_mount_test.h"
#include "tests/core/network/storage/common/rest/rest_test_support.h"
#include "tests/support/testbed.h"
#include "zovfs.h"

namespace ZovWriters {
namespace {

using ZovMountTesting::Bytes;
using ZovMountTesting::Mount;

constexpr int kFileChanged = 0x40026;
constexpr int kNotFound = ZOVFS_STATUS_NOT_FOUND;
constexpr std::size_t kChunkSize = 65536;
constexpr std::uint32_t kReadWrite = ZOVFS_ACCESS_READ_WRITE;

std::vector<unsigned char> Joined(std::vector<unsigned char> first, const std::vector<unsigned char>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

class WritersTest : public ZovMountTesting::ProxiedMountTest {
protected:
    void SetUp() override { PrepareProxied("zov-writers"); }
    void TearDown() override { ConcludeProxied(); }

    // Straight to the store, with the chunk size and upload parallelism
    // given (0: every upload on the appending thread).
    std::string Straight(std::size_t chunk_size = kChunkSize, int parallel_writes = 2) {
        return WriteConfig(V1Catalogue(swift_url_, user_, key_), false, chunk_size, parallel_writes);
    }

    // Creates the file with these bytes, synced and closed.
    void Store(Mount& mount, const std::string& name, const std::vector<unsigned char>& data) {
        std::uint64_t fh = 0;
        ASSERT_EQ(mount.Open(name, kReadWrite | ZOVFS_OPEN_CREATE, &fh), ZOVFS_STATUS_OK);
        files_.push_back(name);
        EXPECT_EQ(mount.AppendAll(fh, data, 50001), ZOVFS_STATUS_OK);
        EXPECT_EQ(mount.Close(fh), ZOVFS_STATUS_OK);
    }

    // Through a fresh mount: the file's size and every byte.
    void ExpectStored(const std::string& name, const std::vector<unsigned char>& data) {
        Mount mount(host_, Straight());
        ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
        zovfs_stat_t st{};
        ASSERT_EQ(mount.Stat(name, &st), ZOVFS_STATUS_OK) << name;
        EXPECT_EQ(st.size, data.size()) << name;
        EXPECT_EQ(mount.ReadFileChecked(name, data, kChunkSize + 3), ZOVFS_STATUS_OK) << name << " read back";
    }
};

// A has appended past the first chunk (its upload of the main object done),
// then B appends within the first chunk and closes: B's upload replaces the
// main object. A's commit may not land on B's object.
TEST_F(WritersTest, ACommitOverAnotherWritersObjectFailsAndLeavesItsVersion) {
    struct Case {
        const char* name;
        bool two_mounts;
        bool sync_first;  // A syncs and appends once more before its close
    };
    const std::vector<Case> cases = {
        {"one mount", false, false},
        {"two mounts", true, false},
        {"two mounts, the error sticks on A's handle", true, true},
    };
    // Uploads on the appending thread: A's main object is stored when its
    // appends return, before B writes.
    const std::string config = Straight(kChunkSize, 0);
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "shared-" + std::to_string(++round);
        const std::vector<unsigned char> original = Bytes(100, 1);
        const std::vector<unsigned char> by_b = Bytes(50, 3);
        {
            Mount first(host_, config);
            ASSERT_EQ(first.status(), ZOVFS_STATUS_OK);
            Store(first, name, original);
            std::unique_ptr<Mount> second;
            if (c.two_mounts) {
                second.reset(new Mount(host_, config));
                ASSERT_EQ(second->status(), ZOVFS_STATUS_OK);
            }
            Mount& mount_b = c.two_mounts ? *second : first;
            std::uint64_t a = 0;
            std::uint64_t b = 0;
            ASSERT_EQ(first.Open(name, kReadWrite, &a), ZOVFS_STATUS_OK);
            ASSERT_EQ(mount_b.Open(name, kReadWrite, &b), ZOVFS_STATUS_OK);
            EXPECT_EQ(first.AppendAll(a, Bytes(300000, 2), 10000), ZOVFS_STATUS_OK);
            EXPECT_EQ(mount_b.AppendAll(b, by_b, 50), ZOVFS_STATUS_OK);
            EXPECT_EQ(mount_b.Close(b), ZOVFS_STATUS_OK);
            if (c.sync_first) {
                EXPECT_EQ(first.Sync(a), kFileChanged);
                zovfs_append_status_t appended{};
                EXPECT_EQ(first.Append(a, "x", 1, &appended), kFileChanged) << "a later append fails too";
                EXPECT_EQ(first.Sync(a), kFileChanged);
            }
            EXPECT_EQ(first.Close(a), kFileChanged);
        }
        ExpectStored(name, Joined(original, by_b));
    }
}

TEST_F(WritersTest, ALoneWritersCommitsStillHold) {
    Mount mount(host_, Straight());
    ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);

    // Appends past the first chunk of an existing file: its own upload of
    // the main object changes the tag the commit is conditional on.
    const std::vector<unsigned char> original = Bytes(100, 11);
    Store(mount, "appended", original);
    const std::vector<unsigned char> more = Bytes(300000, 12);
    std::uint64_t fh = 0;
    ASSERT_EQ(mount.Open("appended", kReadWrite, &fh), ZOVFS_STATUS_OK);
    EXPECT_EQ(mount.AppendAll(fh, more, 10000), ZOVFS_STATUS_OK);
    EXPECT_EQ(mount.Close(fh), ZOVFS_STATUS_OK);
    ExpectStored("appended", Joined(original, more));

    // Syncs between appends, within the first chunk and beyond it.
    const std::vector<unsigned char> synced = Bytes(250000, 13);
    ASSERT_EQ(mount.Open("synced", kReadWrite | ZOVFS_OPEN_CREATE, &fh), ZOVFS_STATUS_OK);
    files_.push_back("synced");
    const std::size_t cuts[] = {0, 1000, 70000, 140000, 200001, synced.size()};
    for (std::size_t i = 1; i < sizeof cuts / sizeof cuts[0]; ++i) {
        const std::vector<unsigned char> piece(synced.begin() + static_cast<std::ptrdiff_t>(cuts[i - 1]),
                                               synced.begin() + static_cast<std::ptrdiff_t>(cuts[i]));
        EXPECT_EQ(mount.AppendAll(fh, piece, 30001), ZOVFS_STATUS_OK);
        EXPECT_EQ(mount.Sync(fh), ZOVFS_STATUS_OK) << "sync after " << cuts[i];
    }
    EXPECT_EQ(mount.Close(fh), ZOVFS_STATUS_OK);
    ExpectStored("synced", synced);

    // A rename's final metadata, onto a new name and onto an existing
    // chunked file; then an unlink's mark.
    const std::vector<unsigned char> renamed = Bytes(200000, 14);
    Store(mount, "renamed", renamed);
    EXPECT_EQ(mount.Rename("renamed", "moved"), ZOVFS_STATUS_OK);
    files_.push_back("moved");
    EXPECT_EQ(mount.Rename("moved", "synced"), ZOVFS_STATUS_OK) << "onto an existing chunked file";
    ExpectStored("synced", renamed);
    EXPECT_EQ(mount.Unlink("synced"), ZOVFS_STATUS_OK);
    zovfs_stat_t st{};
    EXPECT_EQ(mount.Stat("synced", &st), kNotFound);
}

TEST_F(WritersTest, TheAutomaticFlushStillCommits) {
    // Chunks of 1 MiB: the flush after 8 MiB of growth comes after eight
    // uploads rather than 128.
    constexpr std::size_t kMiB = 1 << 20;
    Mount mount(host_, Straight(kMiB));
    ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
    const std::vector<unsigned char> data = Bytes(9 * kMiB + 12345, 21);
    std::uint64_t fh = 0;
    ASSERT_EQ(mount.Open("grown", kReadWrite | ZOVFS_OPEN_CREATE, &fh), ZOVFS_STATUS_OK);
    files_.push_back("grown");
    std::uint64_t committed = 0;
    for (std::size_t done = 0; done < data.size();) {
        const std::size_t size = std::min(kMiB, data.size() - done);
        zovfs_append_status_t status{};
        const int appended = mount.Append(fh, data.data() + done, size, &status);
        EXPECT_EQ(appended, ZOVFS_STATUS_OK) << "at " << done;
        if (appended != ZOVFS_STATUS_OK) break;
        done += size;
        committed = status.committed_size;
    }
    EXPECT_EQ(committed, 8 * kMiB) << "the automatic flush committed the first 8 MiB";
    EXPECT_EQ(mount.Close(fh), ZOVFS_STATUS_OK);
    ExpectStored("grown", data);
}

// The file object's copies carry the tag as the store answered it; the
// store compares tags with or without their quotes, and refuses another.
TEST_F(WritersTest, TheStoreTakesTheTagQuotedOrNot) {
    {
        Mount mount(host_, Straight());
        ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
        Store(mount, "tagged", Bytes(1000, 31));
    }
    namespace Storage = Network::Storage;
    const std::string storage = Network::Testing::Required("TEMPAUTH_STORAGE_URL");
    ASSERT_EQ(storage.compare(0, swift_url_.size(), swift_url_), 0) << storage;
    auto tokens = std::make_shared<Storage::Swift::Keystone::ApiV1::AuthTokenProvider>(
        Storage::Testing::MakeHttpClient(swift_url_), user_, key_);
    const auto context = Storage::Testing::MakeContext(Storage::Testing::MakeHttpClient(swift_url_), tokens,
                                                       storage.substr(swift_url_.size()));
    const std::string path = home_ + "/tagged";
    const auto site = Common::MakeErrorLocation("tests/writers_integration", "Tag", 1);
    const auto tag = [&] {
        Storage::RequestHead head(context.get(), path);
        Storage::PerformAndCheck(head, site);
        const auto found = head.GetResponseHeaders().find("etag");
        return found != head.GetResponseHeaders().end() ? found->second : std::string();
    };
    const std::string answered = tag();
    ASSERT_FALSE(answered.empty());
    std::string bare = answered;
    if (bare.size() >= 2 && bare.front() == '"' && bare.back() == '"') bare = bare.substr(1, bare.size() - 2);
    const auto copy = [&](const std::string& condition) {
        Storage::RequestPutNoBody put(context.get(), path);
        put.SetHeader("X-Copy-From", path);
        put.SetHeader("Expect", "");
        put.SetHeader("If-Match", condition);
        put.Perform();
        EXPECT_TRUE(put.GetTransportError().Succeeded());
        return put.GetStatus();
    };
    EXPECT_EQ(copy(answered), 201u) << answered;
    EXPECT_EQ(copy(bare), 201u) << bare;
    EXPECT_EQ(copy("\"" + bare + "\""), 201u);
    EXPECT_EQ(copy("0123456789abcdef0123456789abcdef"), 412u);
    EXPECT_EQ(tag(), answered) << "a copy onto itself keeps the tag";
}

}  // namespace
}  // namespace ZovWriters
