// Swaps of two open files of the test bed's store (scripts/with-testbed):
// what either handle has appended and been told was done, but has not
// synced, takes part in the swap. The source's appends are copied; the
// destination's are stored before the copy, never over it at that handle's
// close; a sync the store refuses fails the swap before anything is copied.
// What the store holds is read back through a fresh mount. A fault proxy in
// front of the store refuses the uploads of one file on demand.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/common/error_codes.h"
#include "core/network/storage/common/rest/request.h"
#include "tests/core/network/storage/backend/rio_dir/swift/linked_mount.h"
#include "tests/core/network/storage/backend/rio_dir/swift/linked_mount_test.h"
#include "tests/support/fault_proxy.h"
#include "zovfs.h"

namespace ZovSwap {
namespace {

using Network::Testing::FaultKind;
using Network::Testing::FaultRule;
using ZovMountTesting::Bytes;
using ZovMountTesting::Mount;

constexpr int kUnavailable = static_cast<int>(Common::HttpStatusErrorCode::Base) + 503;

// The pause before a 503 retry, shortened.
void ShortPause(std::uint32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

class MountSwapTest : public ZovMountTesting::ProxiedMountTest {
protected:
    void SetUp() override {
        PrepareProxied("zov-swap");
        Network::Storage::internal::SetRetryPauseForTesting(&ShortPause);
    }

    void TearDown() override {
        ConcludeProxied();
        Network::Storage::internal::SetRetryPauseForTesting(nullptr);
    }

    int Swap(Mount& mount, std::uint64_t fh1, std::uint64_t fh2) {
        return host_.Call("swap", [&](zovfs_done_fn d, void* c) { mount.Ops().swap(mount.M(), fh1, fh2, d, c); });
    }

    // Writes the file straight to the store, synced and closed.
    void Store(const std::string& name, const std::vector<unsigned char>& data) {
        Mount mount(host_, Config(false));
        ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
        std::uint64_t fh = 0;
        ASSERT_EQ(mount.Open(name, ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE, &fh), ZOVFS_STATUS_OK);
        files_.push_back(name);
        EXPECT_EQ(mount.AppendAll(fh, data, 3001), ZOVFS_STATUS_OK);
        EXPECT_EQ(mount.Sync(fh), ZOVFS_STATUS_OK);
        EXPECT_EQ(mount.Close(fh), ZOVFS_STATUS_OK);
    }

    // Through a fresh mount straight to the store: the file holds exactly
    // the bytes.
    void ExpectStored(const std::string& name, const std::vector<unsigned char>& data) {
        Mount mount(host_, Config(false));
        ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
        EXPECT_EQ(mount.ReadFileChecked(name, data, 4099), ZOVFS_STATUS_OK) << name << " read back";
    }

    // A rule that answers 503 to every upload of the named file.
    static FaultRule RefuseUploadsOf(const std::string& name) {
        FaultRule rule;
        rule.method = "PUT";
        rule.path_part = "/" + name;
        rule.kind = FaultKind::kServiceUnavailable;
        return rule;
    }
};

// The source's appends, acknowledged and counted by fstat but not synced,
// are what the destination holds after the swap; both handles then close
// cleanly.
TEST_F(MountSwapTest, TheSourcesAppendsNotYetSyncedAreCopied) {
    const std::vector<unsigned char> old_version = Bytes(5000, 1);
    const std::vector<unsigned char> new_version = Bytes(7000, 2);
    Store("document", old_version);
    if (HasFatalFailure()) return;
    {
        Mount mount(host_, Config(false));
        ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
        std::uint64_t source = 0;
        ASSERT_EQ(mount.Open("new-version", ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE, &source), ZOVFS_STATUS_OK);
        files_.push_back("new-version");
        zovfs_append_status_t appended{};
        ASSERT_EQ(mount.Append(source, new_version.data(), new_version.size(), &appended), ZOVFS_STATUS_OK);
        EXPECT_EQ(appended.written, new_version.size());
        zovfs_stat_t st{};
        ASSERT_EQ(mount.FStat(source, &st), ZOVFS_STATUS_OK);
        EXPECT_EQ(st.size, new_version.size()) << "the appended bytes are counted";
        std::uint64_t destination = 0;
        ASSERT_EQ(mount.Open("document", ZOVFS_ACCESS_READ_WRITE, &destination), ZOVFS_STATUS_OK);

        EXPECT_EQ(Swap(mount, source, destination), ZOVFS_STATUS_OK);
        EXPECT_EQ(mount.ReadFileChecked("document", new_version, 4099), ZOVFS_STATUS_OK)
            << "through a new handle of the same mount";
        EXPECT_EQ(mount.Close(destination), ZOVFS_STATUS_OK);
        EXPECT_EQ(mount.Close(source), ZOVFS_STATUS_OK);
    }
    ExpectStored("document", new_version);
    ExpectStored("new-version", new_version);
}

// What the destination's handle has appended but not synced is stored
// before the copy, so that its close has nothing left to write over the
// copied content.
TEST_F(MountSwapTest, TheDestinationsPendingAppendsAreNotFlushedOverTheCopy) {
    const std::vector<unsigned char> old_version = Bytes(5000, 3);
    const std::vector<unsigned char> new_version = Bytes(7000, 4);
    const std::vector<unsigned char> pending = Bytes(300, 5);
    Store("document", old_version);
    Store("new-version", new_version);
    if (HasFatalFailure()) return;
    {
        Mount mount(host_, Config(false));
        ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
        std::uint64_t source = 0;
        ASSERT_EQ(mount.Open("new-version", ZOVFS_ACCESS_READ_ONLY, &source), ZOVFS_STATUS_OK);
        std::uint64_t destination = 0;
        ASSERT_EQ(mount.Open("document", ZOVFS_ACCESS_READ_WRITE, &destination), ZOVFS_STATUS_OK);
        zovfs_append_status_t appended{};
        ASSERT_EQ(mount.Append(destination, pending.data(), pending.size(), &appended), ZOVFS_STATUS_OK);
        EXPECT_EQ(appended.written, pending.size());

        EXPECT_EQ(Swap(mount, source, destination), ZOVFS_STATUS_OK);
        EXPECT_EQ(mount.Close(source), ZOVFS_STATUS_OK);
        EXPECT_EQ(mount.Close(destination), ZOVFS_STATUS_OK);
    }
    ExpectStored("document", new_version);
    ExpectStored("new-version", new_version);
}

// A sync the store refuses, of either handle, is the swap's result; nothing
// is copied, so the destination keeps what it held.
TEST_F(MountSwapTest, ARefusedSyncFailsTheSwapBeforeAnythingIsCopied) {
    const std::vector<unsigned char> old_version = Bytes(5000, 6);
    const std::vector<unsigned char> new_version = Bytes(7000, 7);
    const std::vector<unsigned char> pending = Bytes(300, 8);
    struct Case {
        const char* name;
        bool source_pending;  // otherwise the destination's handle holds appends
    };
    const Case kCases[] = {
        {"source", true},
        {"destination", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("the ") + c.name + "'s sync is refused");
        const std::string source_name = std::string("new-version-") + c.name;
        const std::string document = std::string("document-") + c.name;
        Store(document, old_version);
        if (!c.source_pending) Store(source_name, new_version);
        if (HasFatalFailure()) return;
        {
            Mount mount(host_, Config(true));
            ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
            std::uint64_t source = 0;
            std::uint64_t destination = 0;
            zovfs_append_status_t appended{};
            if (c.source_pending) {
                ASSERT_EQ(mount.Open(source_name, ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE, &source),
                          ZOVFS_STATUS_OK);
                files_.push_back(source_name);
                ASSERT_EQ(mount.Append(source, new_version.data(), new_version.size(), &appended), ZOVFS_STATUS_OK);
                ASSERT_EQ(mount.Open(document, ZOVFS_ACCESS_READ_WRITE, &destination), ZOVFS_STATUS_OK);
            } else {
                ASSERT_EQ(mount.Open(source_name, ZOVFS_ACCESS_READ_ONLY, &source), ZOVFS_STATUS_OK);
                ASSERT_EQ(mount.Open(document, ZOVFS_ACCESS_READ_WRITE, &destination), ZOVFS_STATUS_OK);
                ASSERT_EQ(mount.Append(destination, pending.data(), pending.size(), &appended), ZOVFS_STATUS_OK);
            }
            const std::size_t before = proxy_->Injected(FaultKind::kServiceUnavailable);
            proxy_->SetRules({RefuseUploadsOf(c.source_pending ? source_name : document)});
            EXPECT_EQ(Swap(mount, source, destination), kUnavailable);
            EXPECT_GT(proxy_->Injected(FaultKind::kServiceUnavailable), before) << "the sync reached the store";
            proxy_->ClearRules();
            // The refused handle keeps its failure; the other closes cleanly.
            const int source_closed = mount.Close(source);
            const int destination_closed = mount.Close(destination);
            EXPECT_EQ(c.source_pending ? destination_closed : source_closed, ZOVFS_STATUS_OK);
            const int refused_closed = c.source_pending ? source_closed : destination_closed;
            EXPECT_TRUE(refused_closed == ZOVFS_STATUS_OK || refused_closed == kUnavailable)
                << std::hex << "close 0x" << refused_closed;
        }
        ExpectStored(document, old_version);
        if (!c.source_pending) ExpectStored(source_name, new_version);
    }
}

}  // namespace
}  // namespace ZovSwap
