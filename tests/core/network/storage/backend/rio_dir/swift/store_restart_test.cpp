// The mounted library while the test bed's Swift servers stop and start
// again on the same ports with the same data (scripts/testbed/swift-servers;
// run under scripts/with-testbed, never beside other tests of the same test
// bed). A chunk upload is held half sent by a fault proxy while the servers
// stop: the sync or the close must report the failure, no byte may be
// reported as stored that is not, a fresh mount must read a consistent file
// (what was synced before, possibly followed by more of what was appended,
// never anything else), and the mount must work again once the servers are
// back. A store that is down while nothing is in flight gives clear
// failures, not hangs. Every call completes exactly once.

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/common/error_codes.h"
#include "core/network/storage/common/rest/request.h"
#include "tests/core/network/storage/backend/rio_dir/swift/linked_mount.h"
#include "tests/core/network/storage/backend/rio_dir/swift/linked_mount_test.h"
#include "tests/core/network/storage/backend/rio_dir/swift/mount_test_host.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/testbed.h"
#include "zovfs.h"

extern char** environ;

namespace ZovRestart {
namespace {

using Network::Testing::FaultKind;
using Network::Testing::FaultRule;
using Network::Testing::Required;
using ZovMountTesting::Bytes;
using ZovMountTesting::Mount;


void ShortPause(std::uint32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// Runs scripts/testbed/swift-servers with the action; true on success. The
// script bounds its own steps; this bound only keeps a broken one from
// hanging the test.
bool SwiftServers(const std::string& action) {
    const std::string script = std::string(ZOV_SOURCE_DIR) + "/scripts/testbed/swift-servers";
    const std::string folder = Required("TESTBED_DIR");
    std::vector<char*> argv = {const_cast<char*>(script.c_str()), const_cast<char*>(action.c_str()),
                               const_cast<char*>(folder.c_str()), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, script.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        ADD_FAILURE() << "cannot run " << script;
        return false;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(200);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "swift-servers " << action << " did not end";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    EXPECT_TRUE(ok) << "swift-servers " << action << " failed";
    return ok;
}

class StoreRestartTest : public ZovMountTesting::ProxiedMountTest {
protected:
    void SetUp() override {
        PrepareProxied("zov-restart");
        Network::Storage::internal::SetRetryPauseForTesting(&ShortPause);
    }

    void TearDown() override {
        // Whatever happened, the servers are up again for the tests after.
        if (servers_stopped_) SwiftServers("start");
        ConcludeProxied();
        Network::Storage::internal::SetRetryPauseForTesting(nullptr);
    }

    bool StopServers() {
        servers_stopped_ = true;
        return SwiftServers("stop");
    }
    bool StartServers() {
        const bool started = SwiftServers("start");
        servers_stopped_ = !started;
        return started;
    }

    // The whole file through the mount, in pieces; the status of the first
    // failure, or success with the bytes in *data.
    static int ReadWhole(Mount& mount, const std::string& name, std::vector<unsigned char>* data) {
        data->clear();
        std::uint64_t fh = 0;
        const int opened = mount.Open(name, ZOVFS_ACCESS_READ_ONLY, &fh);
        if (opened != ZOVFS_STATUS_OK) return opened;
        std::vector<unsigned char> buffer(65536 + 7);
        int status = ZOVFS_STATUS_OK;
        for (;;) {
            std::uint64_t count = 0;
            status = mount.Read(fh, buffer.data(), buffer.size(), data->size(), &count);
            if (status != ZOVFS_STATUS_OK || count == 0) break;
            data->insert(data->end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
        }
        EXPECT_EQ(mount.Close(fh), ZOVFS_STATUS_OK);
        return status;
    }

    bool servers_stopped_ = false;
};

std::string Hex(int status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(status));
    return text;
}

// The servers stop while a chunk upload is half sent, and come back.
TEST_F(StoreRestartTest, ServersStopInTheMiddleOfAnUpload) {
    const std::vector<unsigned char> synced = Bytes(200003, 1);
    const std::vector<unsigned char> more = Bytes(300007, 2);
    std::vector<unsigned char> all = synced;
    all.insert(all.end(), more.begin(), more.end());
    {
        Mount mount(host_, Config(true));
        ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
        std::uint64_t fh = 0;
        ASSERT_EQ(mount.Open("file", ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE, &fh), ZOVFS_STATUS_OK);
        files_.push_back("file");
        ASSERT_EQ(mount.AppendAll(fh, synced, 50001), ZOVFS_STATUS_OK);
        ASSERT_EQ(mount.Sync(fh), ZOVFS_STATUS_OK);

        // The next chunk upload is held after its first kilobyte.
        FaultRule hold;
        hold.method = "PUT";
        hold.path_part = "/" + chunks_ + "/";
        hold.kind = FaultKind::kStallInRequestBody;
        hold.after_bytes = 1024;
        hold.stall = std::chrono::seconds(60);
        hold.count = 1;
        proxy_->SetRules({hold});
        const int appended = mount.AppendAll(fh, more, 50001);
        ASSERT_TRUE(proxy_->WaitForStalled(1, std::chrono::seconds(30))) << "no chunk upload was held";
        ASSERT_TRUE(StopServers());
        proxy_->OpenGate();

        const int sync_status = mount.Sync(fh);
        const int close_status = mount.Close(fh);
        std::printf("with the servers stopped mid-upload: append %s, sync %s, close %s\n", Hex(appended).c_str(),
                    Hex(sync_status).c_str(), Hex(close_status).c_str());
        EXPECT_NE(sync_status, ZOVFS_STATUS_OK) << "the held upload never reached the store";

        // While the store is down: failures, not hangs.
        zovfs_stat_t st{};
        const int stat_status = mount.Stat("file", &st);
        EXPECT_NE(stat_status, ZOVFS_STATUS_OK);
        std::uint64_t other = 0;
        const int create_status = mount.Open("other", ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE, &other);
        EXPECT_NE(create_status, ZOVFS_STATUS_OK);
        if (create_status == ZOVFS_STATUS_OK) mount.Close(other);
        std::printf("with the servers stopped: stat %s, create %s\n", Hex(stat_status).c_str(),
                    Hex(create_status).c_str());

        proxy_->ClearRules();
        ASSERT_TRUE(StartServers());

        // The same mount works again: the file holds what was synced, and
        // possibly more of what followed, nothing else.
        std::vector<unsigned char> read;
        EXPECT_EQ(ReadWhole(mount, "file", &read), ZOVFS_STATUS_OK);
        EXPECT_GE(read.size(), synced.size()) << "synced bytes were lost";
        EXPECT_LE(read.size(), all.size());
        EXPECT_TRUE(std::equal(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(std::min(read.size(),
                                                                                                   all.size())),
                               all.begin()))
            << "the file holds bytes that were never appended";
        const std::vector<unsigned char> fresh = Bytes(150001, 3);
        ASSERT_EQ(mount.Open("after", ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE, &fh), ZOVFS_STATUS_OK);
        files_.push_back("after");
        EXPECT_EQ(mount.AppendAll(fh, fresh, 40000), ZOVFS_STATUS_OK);
        EXPECT_EQ(mount.Sync(fh), ZOVFS_STATUS_OK);
        EXPECT_EQ(mount.Close(fh), ZOVFS_STATUS_OK);
        EXPECT_EQ(mount.ReadFileChecked("after", fresh), ZOVFS_STATUS_OK);
    }
    // A fresh mount, straight to the store, sees the same consistent file.
    Mount mount(host_, Config(false));
    ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
    std::vector<unsigned char> read;
    ASSERT_EQ(ReadWhole(mount, "file", &read), ZOVFS_STATUS_OK);
    std::printf("after the restart the file holds %zu bytes: %zu synced, %zu appended after\n", read.size(),
                synced.size(), more.size());
    EXPECT_GE(read.size(), synced.size()) << "synced bytes were lost";
    ASSERT_LE(read.size(), all.size());
    EXPECT_TRUE(std::equal(read.begin(), read.end(), all.begin())) << "the file holds bytes never appended";
    zovfs_stat_t st{};
    ASSERT_EQ(mount.Stat("file", &st), ZOVFS_STATUS_OK);
    EXPECT_EQ(st.size, read.size()) << "the size agrees with what reads give";
}

// The servers stop while nothing is in flight: every call fails with a
// clear status within its bound, and once they are back the same mount
// goes on where it was.
TEST_F(StoreRestartTest, ServersDownWhileIdleAndBack) {
    const std::vector<unsigned char> data = Bytes(140001, 4);
    Mount mount(host_, Config(true));
    ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
    for (const char* name : {"file", "other"}) {
        std::uint64_t fh = 0;
        ASSERT_EQ(mount.Open(name, ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE, &fh), ZOVFS_STATUS_OK);
        files_.push_back(name);
        ASSERT_EQ(mount.AppendAll(fh, data, 30001), ZOVFS_STATUS_OK);
        ASSERT_EQ(mount.Sync(fh), ZOVFS_STATUS_OK);
        ASSERT_EQ(mount.Close(fh), ZOVFS_STATUS_OK);
    }
    std::uint64_t reader = 0;
    ASSERT_EQ(mount.Open("file", ZOVFS_ACCESS_READ_ONLY, &reader), ZOVFS_STATUS_OK);

    ASSERT_TRUE(StopServers());
    std::vector<unsigned char> buffer(70000);
    std::uint64_t count = 0;
    const int read_status = mount.Read(reader, buffer.data(), buffer.size(), 0, &count);
    zovfs_stat_t st{};
    const int stat_status = mount.Stat("file", &st);
    const int mkdir_status = mount.MakeDir("sub");
    const int rename_status = mount.Rename("other", "renamed");
    std::printf("with the servers stopped: read %s, stat %s, mkdir %s, rename %s\n", Hex(read_status).c_str(),
                Hex(stat_status).c_str(), Hex(mkdir_status).c_str(), Hex(rename_status).c_str());
    EXPECT_NE(read_status, ZOVFS_STATUS_OK);
    EXPECT_NE(stat_status, ZOVFS_STATUS_OK);
    EXPECT_NE(mkdir_status, ZOVFS_STATUS_OK);
    EXPECT_NE(rename_status, ZOVFS_STATUS_OK);

    ASSERT_TRUE(StartServers());
    count = 0;
    EXPECT_EQ(mount.Read(reader, buffer.data(), buffer.size(), 0, &count), ZOVFS_STATUS_OK);
    EXPECT_EQ(count, buffer.size());
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), data.begin()));
    EXPECT_EQ(mount.Close(reader), ZOVFS_STATUS_OK);
    ASSERT_EQ(mount.Stat("file", &st), ZOVFS_STATUS_OK);
    EXPECT_EQ(st.size, data.size());
    EXPECT_EQ(mount.ReadFileChecked("file", data), ZOVFS_STATUS_OK);
    // The rename that failed changed nothing.
    EXPECT_EQ(mount.ReadFileChecked("other", data), ZOVFS_STATUS_OK);
    EXPECT_EQ(mount.Stat("renamed", &st), ZOVFS_STATUS_NOT_FOUND);
}

}  // namespace
}  // namespace ZovRestart
