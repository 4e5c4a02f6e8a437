// The mounted library against the test bed's store with a fault proxy in
// between (scripts/with-testbed): storms of 503, connections reset in the
// middle of an upload or of an answer, stalls longer than the low-speed
// limit, ranged answers cut short, and all of them at once. Every call must complete exactly once, off the calling
// thread, within a bound, with a clear status; a read that succeeds must
// give the stored bytes; what an append and a sync reported as done must
// read back intact through a mount without faults; and after the unmount no
// library thread is left beyond the pool's idle ones.
//
// The library is linked in (not loaded) so that the tests reach its test
// seams: the pause before a 503 retry and the low-speed limit.

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/common/error_codes.h"
#include "core/network/curl_client/processor.h"
#include "core/network/storage/common/rest/request.h"
#include "tests/support/fault_proxy.h"
#include "tests/core/network/storage/backend/rio_dir/swift/linked_mount.h"
#include "tests/core/network/storage/backend/rio_dir/swift/linked_mount_test.h"
#include "tests/core/network/storage/backend/rio_dir/swift/mount_test_host.h"
#include "tests/support/testbed.h"
#include "tools/zovfs_host/completion.h"
#include "zovfs.h"

namespace ZovFault {
namespace {

using Network::Testing::FaultKind;
using Network::Testing::FaultRule;
using ZovMountTesting::Bytes;
using ZovMountTesting::Host;
using ZovMountTesting::Mount;

constexpr int kUnavailable = static_cast<int>(Common::HttpStatusErrorCode::Base) + 503;
constexpr int kTransportBase = static_cast<int>(Common::HttpTransportErrorCode::Base);
// libcurl's results for a stalled transfer and a cut connection.
constexpr int kTimedOut = kTransportBase + 28;

bool IsTransportError(int status) { return status > kTransportBase && status < kTransportBase + 0x10000; }

// Small chunks, so that a file of a few hundred KiB spans several.
constexpr std::size_t kChunkSize = 65536;
// A stalled transfer is given up after this many seconds below 1000 B/s.
constexpr std::uint32_t kLowSpeedSeconds = 2;

// The pause before a 503 retry, shortened: counted, a millisecond long.
std::atomic<int> g_retry_pauses{0};
void ShortPause(std::uint32_t) {
    ++g_retry_pauses;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class MountFaultTest : public ZovMountTesting::ProxiedMountTest {
protected:
    void SetUp() override {
        PrepareProxied("zov-fault");
        chunk_objects_ = "/" + chunks_ + "/";
        g_retry_pauses = 0;
        Network::Storage::internal::SetRetryPauseForTesting(&ShortPause);
    }

    void TearDown() override {
        ConcludeProxied();
        Network::Storage::internal::SetRetryPauseForTesting(nullptr);
        Network::Http::Curl::internal::SetLowSpeedLimitForTesting(0, 0);
    }

    // Writes the file straight to the store, synced and closed.
    void StoreDirectly(const std::string& name, const std::vector<unsigned char>& data) {
        Mount mount(host_, Config(false));
        ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
        std::uint64_t fh = 0;
        ASSERT_EQ(mount.Open(name, ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE, &fh), ZOVFS_STATUS_OK);
        files_.push_back(name);
        EXPECT_EQ(mount.AppendAll(fh, data, 50001), ZOVFS_STATUS_OK);
        EXPECT_EQ(mount.Sync(fh), ZOVFS_STATUS_OK);
        EXPECT_EQ(mount.Close(fh), ZOVFS_STATUS_OK);
    }

    // Through a fresh mount without the proxy: the file holds the bytes.
    void ExpectStored(const std::string& name, const std::vector<unsigned char>& data) {
        Mount mount(host_, Config(false));
        ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
        EXPECT_EQ(mount.ReadFileChecked(name, data, 65536 + 3), ZOVFS_STATUS_OK) << name << " read back";
    }

    // The mounts through the proxy really went through it: the storage URL
    // of the identity answer names the proxy.
    void ExpectStorageThroughProxy() {
        const std::vector<std::string> requests = proxy_->Requests();
        EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const std::string& request) {
            return request.find(" /v1/") != std::string::npos;
        })) << "no storage request reached the proxy";
    }

    // Uploads of chunks past the first (those go to the chunk container).
    FaultRule OnChunkUploads(FaultKind kind, int count) const {
        FaultRule rule;
        rule.method = "PUT";
        rule.path_part = chunk_objects_;
        rule.kind = kind;
        rule.count = count;
        return rule;
    }

    // Reads of file data: ranged GETs, of the first chunk (the file's own
    // object) and of the others.
    static FaultRule OnDataReads(FaultKind kind, int count, std::size_t after_bytes = 0) {
        FaultRule rule;
        rule.method = "GET";
        rule.ranged_only = true;
        rule.kind = kind;
        rule.count = count;
        rule.after_bytes = after_bytes;
        return rule;
    }

    std::string chunk_objects_;
};

// 503 on the chunk uploads, then on the chunk reads: a storm the retries
// outlast is not seen by the caller; one that outlasts them is reported as
// the 503; what was synced before reads back intact.
TEST_F(MountFaultTest, StormsOf503OnChunkUploadsAndReads) {
    const std::vector<unsigned char> synced = Bytes(200003, 1);
    const std::vector<unsigned char> lost = Bytes(150001, 2);
    {
        Mount mount(host_, Config(true));
        ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
        std::uint64_t fh = 0;
        ASSERT_EQ(mount.Open("storm", ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE, &fh), ZOVFS_STATUS_OK);
        files_.push_back("storm");

        // Three in a row: within the three retries of each request.
        proxy_->SetRules({OnChunkUploads(FaultKind::kServiceUnavailable, 3)});
        EXPECT_EQ(mount.AppendAll(fh, synced, 40000), ZOVFS_STATUS_OK);
        EXPECT_EQ(mount.Sync(fh), ZOVFS_STATUS_OK);
        EXPECT_EQ(proxy_->Injected(FaultKind::kServiceUnavailable), 3u);
        EXPECT_GE(g_retry_pauses.load(), 3) << "each 503 retried after the pause";
        ExpectStorageThroughProxy();

        // Without end: the append or the sync reports the 503.
        proxy_->SetRules({OnChunkUploads(FaultKind::kServiceUnavailable, -1)});
        int append_status = mount.AppendAll(fh, lost, 40000);
        const int sync_status = append_status == ZOVFS_STATUS_OK ? mount.Sync(fh) : append_status;
        EXPECT_EQ(sync_status, kUnavailable) << std::hex << "append 0x" << append_status;
        std::printf("endless 503 on uploads: append 0x%x, sync 0x%x\n", static_cast<unsigned>(append_status),
                    static_cast<unsigned>(sync_status));
        EXPECT_GE(proxy_->Injected(FaultKind::kServiceUnavailable), 3u + 4u) << "four attempts of one upload";
        proxy_->ClearRules();
        const int closed = mount.Close(fh);
        EXPECT_TRUE(closed == ZOVFS_STATUS_OK || closed == kUnavailable) << std::hex << "close 0x" << closed;
    }
    ExpectStored("storm", synced);
    {
        Mount mount(host_, Config(true));
        ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
        const std::size_t before = proxy_->Injected(FaultKind::kServiceUnavailable);
        proxy_->SetRules({OnDataReads(FaultKind::kServiceUnavailable, 3)});
        EXPECT_EQ(mount.ReadFileChecked("storm", synced), ZOVFS_STATUS_OK);
        EXPECT_EQ(proxy_->Injected(FaultKind::kServiceUnavailable), before + 3);

        proxy_->SetRules({OnDataReads(FaultKind::kServiceUnavailable, -1)});
        EXPECT_EQ(mount.ReadFileChecked("storm", synced), kUnavailable);
        proxy_->ClearRules();
    }
    ExpectStored("storm", synced);
}

// A reset while an upload's body is on its way: the retry sends the body
// from its start again, so what a sync reported as done reads back intact;
// resets without end are reported as a transport failure.
TEST_F(MountFaultTest, ResetInTheMiddleOfUploads) {
    const std::vector<unsigned char> synced = Bytes(200003, 8);
    const std::vector<unsigned char> lost = Bytes(150001, 9);
    FaultRule reset;
    reset.method = "PUT";
    reset.kind = FaultKind::kResetInRequestBody;
    reset.after_bytes = 10000;
    {
        Mount mount(host_, Config(true));
        ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
        std::uint64_t fh = 0;
        ASSERT_EQ(mount.Open("upload", ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE, &fh), ZOVFS_STATUS_OK);
        files_.push_back("upload");

        // Uploads of the first chunk (the file's own object) and of the
        // others alike.
        reset.count = 3;
        proxy_->SetRules({reset});
        EXPECT_EQ(mount.AppendAll(fh, synced, 40000), ZOVFS_STATUS_OK);
        EXPECT_EQ(mount.Sync(fh), ZOVFS_STATUS_OK);
        EXPECT_EQ(proxy_->Injected(FaultKind::kResetInRequestBody), 3u);

        reset.count = -1;
        proxy_->SetRules({reset});
        const int append_status = mount.AppendAll(fh, lost, 40000);
        const int sync_status = append_status == ZOVFS_STATUS_OK ? mount.Sync(fh) : append_status;
        std::printf("endless resets of uploads: append 0x%x, sync 0x%x\n", static_cast<unsigned>(append_status),
                    static_cast<unsigned>(sync_status));
        EXPECT_TRUE(IsTransportError(sync_status)) << std::hex << "0x" << sync_status;
        proxy_->ClearRules();
        const int closed = mount.Close(fh);
        EXPECT_TRUE(closed == ZOVFS_STATUS_OK || closed == sync_status) << std::hex << "close 0x" << closed;
    }
    ExpectStored("upload", synced);
}

// A reset in the middle of a ranged answer: retried, or reported as a
// transport failure; never wrong bytes.
TEST_F(MountFaultTest, ResetInTheMiddleOfRangedReads) {
    const std::vector<unsigned char> data = Bytes(300007, 3);
    StoreDirectly("reset", data);
    if (HasFatalFailure()) return;
    {
        Mount mount(host_, Config(true));
        ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
        proxy_->SetRules({OnDataReads(FaultKind::kResetInBody, 2, 1000)});
        const int status = mount.ReadFileChecked("reset", data);
        std::printf("two resets: status 0x%x\n", static_cast<unsigned>(status));
        EXPECT_TRUE(status == ZOVFS_STATUS_OK || IsTransportError(status)) << std::hex << "0x" << status;
        EXPECT_EQ(proxy_->Injected(FaultKind::kResetInBody), 2u);
        ExpectStorageThroughProxy();

        proxy_->SetRules({OnDataReads(FaultKind::kResetInBody, -1, 1000)});
        const int failed = mount.ReadFileChecked("reset", data);
        std::printf("endless resets: status 0x%x\n", static_cast<unsigned>(failed));
        EXPECT_TRUE(IsTransportError(failed)) << std::hex << "0x" << failed;
        proxy_->ClearRules();
        EXPECT_EQ(mount.ReadFileChecked("reset", data), ZOVFS_STATUS_OK) << "once the faults stop";
    }
    ExpectStored("reset", data);
}

// A ranged answer that stops flowing: a stall under the low-speed limit
// is waited out, one the gate ends in time too; a stall beyond the limit
// ends the read with the time-out within a bound.
TEST_F(MountFaultTest, StallsAgainstTheLowSpeedLimit) {
    const std::vector<unsigned char> data = Bytes(200003, 4);
    StoreDirectly("stall", data);
    if (HasFatalFailure()) return;
    Network::Http::Curl::internal::SetLowSpeedLimitForTesting(kLowSpeedSeconds, 1000);
    {
        Mount mount(host_, Config(true));
        ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);

        FaultRule brief = OnDataReads(FaultKind::kStall, 1, 4096);
        brief.stall = std::chrono::milliseconds(500);
        proxy_->SetRules({brief});
        EXPECT_EQ(mount.ReadFileChecked("stall", data), ZOVFS_STATUS_OK);
        EXPECT_EQ(proxy_->Injected(FaultKind::kStall), 1u);

        // Held until the test opens the gate.
        FaultRule gated = OnDataReads(FaultKind::kStall, 1, 4096);
        gated.stall = std::chrono::seconds(30);
        proxy_->SetRules({gated});
        std::uint64_t fh = 0;
        ASSERT_EQ(mount.Open("stall", ZOVFS_ACCESS_READ_ONLY, &fh), ZOVFS_STATUS_OK);
        std::vector<unsigned char> buffer(10000);
        std::uint64_t count = 0;
        ZovHost::Completion& read = mount.BeginRead(fh, buffer.data(), buffer.size(), 0, &count);
        EXPECT_TRUE(proxy_->WaitForStalled(1, std::chrono::seconds(10)));
        EXPECT_EQ(read.calls(), 0) << "the read waits for the stalled answer";
        proxy_->OpenGate();
        EXPECT_EQ(host_.Finish("gated read", read), ZOVFS_STATUS_OK);
        EXPECT_EQ(count, buffer.size());
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), data.begin()));
        EXPECT_EQ(mount.Close(fh), ZOVFS_STATUS_OK);
        proxy_->CloseGate();

        // Beyond the limit, on every attempt.
        // Right after the head: a few bytes received would keep libcurl's
        // averaged speed above the limit for seconds.
        FaultRule endless = OnDataReads(FaultKind::kStall, -1, 0);
        endless.stall = std::chrono::seconds(60);
        proxy_->SetRules({endless});
        const auto start = std::chrono::steady_clock::now();
        // Small reads: no read-ahead, one request of four attempts.
        const int status = mount.ReadFileChecked("stall", data, 4000);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(status, kTimedOut) << std::hex << "0x" << status;
        std::printf("a read against endless stalls failed after %lld ms, %zu stalls\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                    proxy_->Injected(FaultKind::kStall));
        // Four attempts of the limit and libcurl's checking slack each; far
        // below the stall.
        EXPECT_LT(took, std::chrono::seconds(4 * (kLowSpeedSeconds + 2)));
        EXPECT_GE(proxy_->Injected(FaultKind::kStall), 2u + 4u);
        proxy_->ClearRules();
        proxy_->OpenGate();
        EXPECT_EQ(mount.ReadFileChecked("stall", data), ZOVFS_STATUS_OK) << "once the faults stop";
    }
    ExpectStored("stall", data);
}

// Ranged answers shorter than asked: cut before the promised length,
// or with a length that was made to match. Never a success with wrong
// bytes.
TEST_F(MountFaultTest, ShortRangedAnswersAreNeverASuccess) {
    const std::vector<unsigned char> data = Bytes(250001, 5);
    StoreDirectly("short", data);
    if (HasFatalFailure()) return;
    {
        Mount mount(host_, Config(true));
        ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
        struct Case {
            FaultKind kind;
            int count;
            const char* name;
        };
        const Case cases[] = {
            {FaultKind::kShortBody, 1, "cut once"},
            {FaultKind::kShortBody, -1, "cut every time"},
            {FaultKind::kShortenedLength, 1, "shortened once"},
            {FaultKind::kShortenedLength, -1, "shortened every time"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::size_t before = proxy_->Injected(c.kind);
            proxy_->SetRules({OnDataReads(c.kind, c.count, 1000)});
            const int status = mount.ReadFileChecked("short", data);
            std::printf("%s: status 0x%x, %zu faults\n", c.name, static_cast<unsigned>(status),
                        proxy_->Injected(c.kind) - before);
            EXPECT_GE(proxy_->Injected(c.kind), before + 1);
            if (c.count < 0) {
                EXPECT_NE(status, ZOVFS_STATUS_OK) << "every answer was short";
            } else {
                EXPECT_TRUE(status == ZOVFS_STATUS_OK || IsTransportError(status) ||
                            status == static_cast<int>(Common::FileErrorCode::Corrupted))
                    << std::hex << "0x" << status;
            }
            if (c.kind == FaultKind::kShortBody && status != ZOVFS_STATUS_OK) {
                EXPECT_TRUE(IsTransportError(status)) << std::hex << "0x" << status;
            }
        }
        proxy_->ClearRules();
        EXPECT_EQ(mount.ReadFileChecked("short", data), ZOVFS_STATUS_OK) << "once the faults stop";
    }
    ExpectStored("short", data);
}

// Faults of every kind while calls on three handles are in flight at once:
// each call completes once with success or a clear failure, a read that
// succeeds gives the stored bytes, and a synced file reads back intact.
TEST_F(MountFaultTest, MixedFaultsUnderCallsInFlight) {
    const std::vector<unsigned char> stored = Bytes(300007, 6);
    const std::vector<unsigned char> appended = Bytes(230003, 7);
    StoreDirectly("mixed-read", stored);
    if (HasFatalFailure()) return;
    constexpr std::size_t kPiece = 80000;
    bool synced = false;
    {
        Mount mount(host_, Config(true));
        ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
        std::uint64_t writer = 0;
        std::uint64_t readers[2] = {0, 0};
        ASSERT_EQ(mount.Open("mixed-write", ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE, &writer), ZOVFS_STATUS_OK);
        files_.push_back("mixed-write");
        for (std::uint64_t& reader : readers) {
            ASSERT_EQ(mount.Open("mixed-read", ZOVFS_ACCESS_READ_ONLY, &reader), ZOVFS_STATUS_OK);
        }
        FaultRule stall = OnDataReads(FaultKind::kStall, 1, 3000);
        stall.stall = std::chrono::milliseconds(300);
        proxy_->SetRules({OnChunkUploads(FaultKind::kServiceUnavailable, 2),
                          OnDataReads(FaultKind::kResetInBody, 2, 1000), OnDataReads(FaultKind::kShortBody, 2, 2000),
                          OnDataReads(FaultKind::kShortenedLength, 1, 500), stall});

        struct Read {
            std::vector<unsigned char> buffer = std::vector<unsigned char>(kPiece);
            std::uint64_t offset = 0;
            std::uint64_t count = 0;
            ZovHost::Completion* completion = nullptr;
        };
        std::deque<Read> reads;
        std::deque<zovfs_append_status_t> appends;
        std::vector<ZovHost::Completion*> append_completions;
        // Every call is started before any is awaited.
        for (std::size_t done = 0; done < appended.size(); done += 40000) {
            appends.emplace_back();
            const std::size_t size = std::min<std::size_t>(40000, appended.size() - done);
            append_completions.push_back(&mount.BeginAppend(writer, appended.data() + done, size, &appends.back()));
        }
        ZovHost::Completion& sync = mount.BeginSync(writer);
        for (std::uint64_t reader : readers) {
            for (std::uint64_t offset = 0; offset < stored.size(); offset += kPiece) {
                reads.emplace_back();
                Read& read = reads.back();
                read.offset = offset;
                read.completion = &mount.BeginRead(reader, read.buffer.data(), kPiece, offset, &read.count);
            }
        }

        for (ZovHost::Completion* completion : append_completions) {
            const int status = host_.Finish("append", *completion);
            EXPECT_TRUE(status == ZOVFS_STATUS_OK || status == kUnavailable) << std::hex << "0x" << status;
        }
        const int sync_status = host_.Finish("sync", sync);
        EXPECT_TRUE(sync_status == ZOVFS_STATUS_OK || sync_status == kUnavailable) << std::hex << "0x" << sync_status;
        synced = sync_status == ZOVFS_STATUS_OK;
        int failed_reads = 0;
        for (Read& read : reads) {
            const int status = host_.Finish("read", *read.completion);
            if (status != ZOVFS_STATUS_OK) {
                ++failed_reads;
                EXPECT_TRUE(IsTransportError(status) || status == static_cast<int>(Common::FileErrorCode::Corrupted))
                    << std::hex << "0x" << status;
                continue;
            }
            const std::uint64_t expected = std::min<std::uint64_t>(kPiece, stored.size() - read.offset);
            ASSERT_EQ(read.count, expected) << "at " << read.offset;
            EXPECT_TRUE(std::equal(read.buffer.begin(), read.buffer.begin() + static_cast<std::ptrdiff_t>(expected),
                                   stored.begin() + static_cast<std::ptrdiff_t>(read.offset)))
                << "a read at " << read.offset << " reported success with wrong bytes";
        }
        std::printf("mixed faults: sync 0x%x, %d of %zu reads failed, faults: 503 %zu, reset %zu, cut %zu, "
                    "shortened %zu, stall %zu\n",
                    static_cast<unsigned>(sync_status), failed_reads, reads.size(),
                    proxy_->Injected(FaultKind::kServiceUnavailable), proxy_->Injected(FaultKind::kResetInBody),
                    proxy_->Injected(FaultKind::kShortBody), proxy_->Injected(FaultKind::kShortenedLength),
                    proxy_->Injected(FaultKind::kStall));
        proxy_->ClearRules();
        EXPECT_EQ(mount.Close(writer), synced ? ZOVFS_STATUS_OK : kUnavailable);
        for (std::uint64_t reader : readers) EXPECT_EQ(mount.Close(reader), ZOVFS_STATUS_OK);
    }
    ExpectStored("mixed-read", stored);
    if (synced) ExpectStored("mixed-write", appended);
}

// A removal marks a file with chunks for removal before it deletes them, so
// that a removal cut short is finished by the next lookup with recovery. A
// lookup may so finish a removal that is still running: the removal must
// still report success, and the lookup "not found", also when its own
// attempt at finishing the removal fails. The removal is held by the proxy
// between the mark and the deletions.
TEST_F(MountFaultTest, ARemovalMeetsALookupThatFinishesIt) {
    StoreDirectly("removed-1", Bytes(200003, 8));
    StoreDirectly("removed-2", Bytes(200003, 9));
    if (HasFatalFailure()) return;
    Mount held(host_, Config(true));
    ASSERT_EQ(held.status(), ZOVFS_STATUS_OK);
    Mount other(host_, Config(false));
    ASSERT_EQ(other.status(), ZOVFS_STATUS_OK);
    // The listing of the chunk node, the removal's first step after the mark.
    FaultRule hold_removal;
    hold_removal.method = "GET";
    hold_removal.path_part = "/" + chunks_ + "?";
    hold_removal.kind = FaultKind::kStall;
    hold_removal.stall = std::chrono::seconds(30);
    hold_removal.count = 1;
    for (const char* name : {"removed-1", "removed-2"}) {
        SCOPED_TRACE(name);
        const bool lookup_fails = std::string(name) == "removed-2";
        proxy_->CloseGate();
        proxy_->SetRules({hold_removal});
        ZovHost::Completion& unlink = host_.Begin(std::string("unlink ") + name, [&](zovfs_done_fn d, void* c) {
            held.Ops().unlink(held.M(), name, d, c);
        });
        ASSERT_TRUE(proxy_->WaitForStalled(1, std::chrono::seconds(20))) << "the removal was not held";
        zovfs_stat_t st{};
        if (lookup_fails) {
            // The lookup's own removal fails at its first request.
            FaultRule refuse;
            refuse.method = "PUT";
            refuse.path_part = std::string("/") + name;
            proxy_->SetRules({refuse});
            EXPECT_EQ(held.Stat(name, &st), ZOVFS_STATUS_NOT_FOUND) << "a lookup of a file marked for removal";
            EXPECT_GE(proxy_->Injected(FaultKind::kServiceUnavailable), 1u);
            proxy_->ClearRules();
        } else {
            // The lookup finishes the removal before the held one goes on.
            EXPECT_EQ(other.Stat(name, &st), ZOVFS_STATUS_NOT_FOUND) << "a lookup of a file marked for removal";
            EXPECT_EQ(other.Stat(name, &st), ZOVFS_STATUS_NOT_FOUND) << "once the lookup removed it";
        }
        proxy_->OpenGate();
        EXPECT_EQ(host_.Finish(std::string("unlink ") + name, unlink), ZOVFS_STATUS_OK);
        EXPECT_EQ(held.Stat(name, &st), ZOVFS_STATUS_NOT_FOUND);
        EXPECT_EQ(other.Stat(name, &st), ZOVFS_STATUS_NOT_FOUND);
    }
    proxy_->ClearRules();
    files_.clear();
}

}  // namespace
}  // namespace ZovFault
