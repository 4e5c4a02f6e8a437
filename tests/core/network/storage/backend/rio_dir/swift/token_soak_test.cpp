// Token renewal under a steady load, through the mounted library against the
// test bed's identity service (v3) and store. The identity service sits
// behind a relay that changes nothing and records each request, so the test
// sees every token request and when it was sent; the storage traffic goes to
// the store directly (the catalogue names it).
//
// With the test bed's token lifetime just above the five minutes the library
// keeps in reserve (KS_TOKEN_EXPIRATION=310), a token is renewed after about
// ten seconds of use. For a bounded time (ZOV_TOKEN_SOAK_SECONDS, default 45)
// the test writes files one after the other in pieces of deterministic
// bytes, syncs now and then, reads what was synced back through a second
// handle, stats, lists, opens and closes. Checked: no call fails; the mount
// makes exactly two token requests (the catalogue, the storage's first
// token); after that a token is renewed each time its reserve is reached,
// neither sooner nor much later, so the number of renewals follows from the
// duration and the lifetime; a fresh mount reads every file back exactly;
// every call completes exactly once; after the unmounts no library thread is
// left beyond the pool's idle ones.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/network/storage/backend/rio_dir/swift/linked_mount.h"
#include "tests/core/network/storage/backend/rio_dir/swift/linked_mount_test.h"
#include "tests/core/network/storage/backend/rio_dir/swift/mount_test_host.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/testbed.h"
#include "zovfs.h"

namespace ZovTokenSoak {
namespace {

using Network::Testing::FaultProxy;
using Network::Testing::Optional;
using Network::Testing::Required;
using ZovMountTesting::Bytes;
using ZovMountTesting::Mount;

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// Small chunks, so that every file spans several chunk objects.
constexpr std::size_t kChunkSize = 65536;
// The library renews a token once no more than this much of its life is
// left.
constexpr std::int64_t kReserveMs = 299999;
constexpr std::int64_t kDefaultSoakSeconds = 45;
// The soak must leave room for the mounts around it within the test's
// time-out.
constexpr std::int64_t kLongestSoakSeconds = 200;
constexpr int kLeastRenewals = 3;
// The identity service writes expiry times to the second: a token may
// expire up to this much earlier than its lifetime says.
constexpr std::int64_t kExpiryRoundingMs = 1000;
// How late a renewal may come after it fell due: the answer of the previous
// token request, the gap until the next storage request, and a loaded
// machine (sanitizer builds on two cores).
constexpr std::int64_t kLateRenewalMs = 10000;
constexpr Ms kSamplePeriod{5};
// How much later than sent a token request may be noted, on a loaded
// machine.
constexpr std::int64_t kNotingSlackMs = 250;
constexpr char kTokenRequest[] = "POST /v3/auth/tokens";
constexpr char kDirectory[] = "soak";
// Piece sizes of the appends, used in turn: around and across chunk ends.
constexpr std::size_t kPieces[] = {1, 4099, 65537, 12345, 30011, 77777, 3, 65535, 20000};

std::int64_t MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<Ms>(to - from).count();
}

// Watches the relay in front of the identity service and notes when each
// token request went through, to the sample period.
class TokenRequestWatch {
public:
    explicit TokenRequestWatch(const FaultProxy& proxy) : proxy_(proxy), thread_([this] { Run(); }) {}
    ~TokenRequestWatch() { Stop(); }
    TokenRequestWatch(const TokenRequestWatch&) = delete;
    TokenRequestWatch& operator=(const TokenRequestWatch&) = delete;

    void Stop() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        Sample();
    }

    std::vector<Clock::time_point> Times() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return times_;
    }
    std::size_t Count() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return times_.size();
    }
    // Every request the relay saw that was not a token request.
    std::vector<std::string> Others() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return others_;
    }

private:
    void Run() {
        std::unique_lock<std::mutex> hold(mutex_);
        while (!stopping_) {
            hold.unlock();
            Sample();
            hold.lock();
            wake_.wait_for(hold, kSamplePeriod, [this] { return stopping_; });
        }
    }

    void Sample() {
        const std::vector<std::string> requests = proxy_.Requests();
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> hold(mutex_);
        for (; seen_ < requests.size(); ++seen_) {
            if (requests[seen_] == kTokenRequest) {
                times_.push_back(now);
            } else {
                others_.push_back(requests[seen_]);
            }
        }
    }

    const FaultProxy& proxy_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::size_t seen_ = 0;
    std::vector<Clock::time_point> times_;
    std::vector<std::string> others_;
    std::thread thread_;
};

// A file as the store must hold it.
struct StoredFile {
    std::string name;
    std::vector<unsigned char> data;
};

struct Tally {
    std::uint64_t calls = 0;
    std::uint64_t failures = 0;
    std::uint64_t written = 0;
    std::uint64_t read = 0;
};

class MountTokenSoakTest : public ZovMountTesting::LinkedMountTest {
protected:
    void SetUp() override {
        const std::string lifetime = Optional("KS_TOKEN_EXPIRATION");
        if (lifetime.empty()) {
            GTEST_SKIP() << "KS_TOKEN_EXPIRATION is not set: start the test bed with KS_TOKEN_EXPIRATION=310";
        }
        lifetime_ms_ = std::stoll(lifetime) * 1000;
        if (lifetime_ms_ <= kReserveMs + kExpiryRoundingMs) {
            GTEST_SKIP() << "KS_TOKEN_EXPIRATION=" << lifetime
                         << ": a token that short is renewed before every request; start the test bed with "
                            "KS_TOKEN_EXPIRATION=310";
        }
        // A fresh token is used this long before it is due again.
        use_ms_ = lifetime_ms_ - kReserveMs;
        const std::string wanted = Optional("ZOV_TOKEN_SOAK_SECONDS");
        soak_ms_ = (wanted.empty() ? kDefaultSoakSeconds : std::stoll(wanted)) * 1000;
        // Enough for the renewals asked for and one period to spare,
        // whatever the variable says.
        soak_ms_ = std::max<std::int64_t>(soak_ms_, (kLeastRenewals + 1) * use_ms_);
        if (soak_ms_ > kLongestSoakSeconds * 1000) {
            GTEST_SKIP() << "KS_TOKEN_EXPIRATION=" << lifetime << ": " << kLeastRenewals
                         << " renewals take longer than the soak may run (" << kLongestSoakSeconds
                         << " s); start the test bed with KS_TOKEN_EXPIRATION=310";
        }

        Prepare("zov-token-soak");
        keystone_url_ = Required("KEYSTONE_URL");
        user_ = Required("KS_USER");
        password_ = Required("KS_PASSWORD");
        user_domain_ = Required("KS_USER_DOMAIN");
        project_ = Required("KS_PROJECT");
        project_domain_ = Required("KS_PROJECT_DOMAIN");
        if (HasFailure()) return;
        proxy_.reset(new FaultProxy(keystone_url_));
    }

    void TearDown() override {
        if (proxy_) {
            std::vector<std::string> names;
            for (const StoredFile& file : files_) names.push_back(std::string(kDirectory) + "/" + file.name);
            RemoveStored(Config(false, true), names,
                         made_directory_ ? std::vector<std::string>{kDirectory} : std::vector<std::string>{});
        }
        // The relay's threads and the watch's are the test's: gone before
        // the count.
        watch_.reset();
        proxy_.reset();
        Conclude();
    }

    // A v3 configuration of the home container, with the identity service
    // behind the relay or straight; root: the account's root.
    std::string Config(bool through_proxy, bool root = false) {
        return WriteConfig(V3Catalogue(through_proxy ? proxy_->Url() : keystone_url_, user_domain_, user_,
                                       password_, project_domain_, project_),
                           root, kChunkSize);
    }

    // One call's status: counted; a failure is reported with when it came
    // and how many token requests had been made by then.
    bool Check(const char* what, const std::string& name, int status) {
        ++tally_.calls;
        if (status == ZOVFS_STATUS_OK) return true;
        ++tally_.failures;
        ADD_FAILURE() << what << " " << name << " failed with 0x" << std::hex << status << std::dec << " after "
                      << MsBetween(soak_start_, Clock::now()) << " ms of the soak, "
                      << (watch_ ? watch_->Count() : 0) << " token requests so far";
        return false;
    }

    // The names in a directory, through opendir, readdir and closedir.
    bool List(Mount& mount, const std::string& path, std::vector<std::string>* names) {
        names->clear();
        std::uint64_t dh = 0;
        if (!Check("opendir", path,
                   host_.Call("opendir", [&](zovfs_done_fn d, void* c) {
                       mount.Ops().opendir(mount.M(), path.c_str(), &dh, d, c);
                   }))) {
            return false;
        }
        std::vector<unsigned char> buffer(ZOVFS_READDIR_MIN_BUFFER);
        bool ended = false;
        bool ok = true;
        for (int round = 0; ok && !ended && round < 1000; ++round) {
            zovfs_readdir_status_t status{buffer.data(), buffer.size()};
            ok = Check("readdir", path, host_.Call("readdir", [&](zovfs_done_fn d, void* c) {
                mount.Ops().readdir(mount.M(), dh, &status, d, c);
            }));
            if (!ok) break;
            std::uint64_t at = 0;
            while (at + 10 <= status.size) {
                std::uint16_t name_size = 0;
                std::memcpy(&name_size, &buffer[at + 8], sizeof name_size);
                if (name_size == 0) {
                    ended = true;
                    break;
                }
                const std::uint64_t record = 11 + static_cast<std::uint64_t>(name_size);
                if (at + record > status.size) break;
                EXPECT_EQ(buffer[at + 10], ZOVFS_DIRENT_FILE) << "entry type in " << path;
                names->emplace_back(reinterpret_cast<const char*>(&buffer[at + 11]), name_size - 1u);
                at += record;
            }
            if (!ended && status.size == 0) {
                ADD_FAILURE() << "readdir of " << path << " gave nothing and no end record";
                ok = false;
            }
        }
        EXPECT_TRUE(!ok || ended) << "the listing of " << path << " ended";
        const bool closed = Check("closedir", path, host_.Call("closedir", [&](zovfs_done_fn d, void* c) {
            mount.Ops().closedir(mount.M(), dh, d, c);
        }));
        std::sort(names->begin(), names->end());
        return ok && closed;
    }

    // The names the directory must list.
    std::vector<std::string> ExpectedNames() const {
        std::vector<std::string> names;
        for (const StoredFile& file : files_) names.push_back(file.name);
        std::sort(names.begin(), names.end());
        return names;
    }

    // Opens a second handle, reads the synced part back exactly, checks its
    // size through that handle and by path, closes it.
    bool ReadBack(Mount& mount, const std::string& path, const std::vector<unsigned char>& synced) {
        std::uint64_t reader = 0;
        if (!Check("open for reading", path, mount.Open(path, ZOVFS_ACCESS_READ_ONLY, &reader))) return false;
        bool ok = Check("read back", path, mount.ReadChecked(reader, synced, 70001));
        if (ok) tally_.read += synced.size();
        zovfs_stat_t st{};
        ok = Check("fstat", path, mount.FStat(reader, &st)) && ok;
        EXPECT_EQ(st.size, synced.size()) << "size of " << path << " through the reading handle";
        ok = Check("close the reader", path, mount.Close(reader)) && ok;
        st = zovfs_stat_t{};
        ok = Check("stat", path, mount.Stat(path, &st)) && ok;
        EXPECT_EQ(st.size, synced.size()) << "size of " << path << " by path";
        return ok && !HasFailure();
    }

    // One file: created, appended in pieces with a sync and a read-back
    // every third piece, synced, closed, stated and listed.
    bool WriteOneFile(Mount& mount, int number) {
        char name[32];
        std::snprintf(name, sizeof name, "f-%04d", number);
        const std::string path = std::string(kDirectory) + "/" + name;
        // Sizes from 100 KB to 300 KB: two to five chunks.
        const std::vector<unsigned char> data =
            Bytes(100003 + static_cast<std::size_t>(number) * 37019 % 200000, static_cast<std::uint32_t>(number) + 1);
        std::uint64_t fh = 0;
        if (!Check("create", path,
                   mount.Open(path, ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE | ZOVFS_OPEN_EXCLUSIVE, &fh))) {
            return false;
        }
        files_.push_back({name, data});
        bool ok = true;
        std::size_t done = 0;
        for (std::size_t piece = static_cast<std::size_t>(number); ok && done < data.size(); ++piece) {
            const std::size_t size =
                std::min(kPieces[piece % (sizeof kPieces / sizeof kPieces[0])], data.size() - done);
            zovfs_append_status_t appended{};
            ok = Check("append", path, mount.Append(fh, data.data() + done, size, &appended));
            if (!ok) break;
            EXPECT_EQ(appended.written, size) << "append to " << path;
            done += size;
            tally_.written += size;
            if (piece % 3 == 2) {
                ok = Check("sync", path, mount.Sync(fh)) &&
                     ReadBack(mount, path, std::vector<unsigned char>(data.begin(), data.begin() + done));
            }
        }
        if (ok) ok = Check("sync", path, mount.Sync(fh));
        zovfs_stat_t st{};
        if (ok && Check("fstat", path, mount.FStat(fh, &st))) {
            EXPECT_EQ(st.size, data.size()) << path;
        }
        ok = Check("close", path, mount.Close(fh)) && ok;
        if (ok) ok = ReadBack(mount, path, data);
        std::vector<std::string> names;
        if (ok && List(mount, kDirectory, &names)) {
            EXPECT_EQ(names, ExpectedNames()) << "the listing after " << path;
        }
        return ok && !HasFailure();
    }

    std::unique_ptr<FaultProxy> proxy_;
    std::unique_ptr<TokenRequestWatch> watch_;
    std::string keystone_url_;
    std::string user_;
    std::string password_;
    std::string user_domain_;
    std::string project_;
    std::string project_domain_;
    std::vector<StoredFile> files_;
    bool made_directory_ = false;
    Tally tally_;
    std::int64_t lifetime_ms_ = 0;
    std::int64_t use_ms_ = 0;
    std::int64_t soak_ms_ = 0;
    Clock::time_point soak_start_ = Clock::now();
};

TEST_F(MountTokenSoakTest, TokenIsRenewedOnTimeUnderSteadyWritesAndReads) {
    watch_.reset(new TokenRequestWatch(*proxy_));
    Clock::time_point last_call_end;
    std::size_t tokens_at_mount = 0;
    {
        Mount mount(host_, Config(true));
        ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
        // Settle the sampler, so the count is that of the mount alone.
        std::this_thread::sleep_for(4 * kSamplePeriod);
        tokens_at_mount = watch_->Count();
        EXPECT_EQ(tokens_at_mount, 2u) << "the mount asks for a token twice: the catalogue, the storage's first";

        soak_start_ = Clock::now();
        const Clock::time_point deadline = soak_start_ + Ms(soak_ms_);
        made_directory_ = Check("mkdir", kDirectory, mount.MakeDir(kDirectory));
        for (int number = 0; made_directory_ && Clock::now() < deadline; ++number) {
            if (!WriteOneFile(mount, number)) break;
        }
        last_call_end = Clock::now();
    }
    const Clock::time_point unmounted = Clock::now();
    watch_->Stop();
    const std::vector<Clock::time_point> times = watch_->Times();
    const std::vector<std::string> others = watch_->Others();
    EXPECT_TRUE(others.empty()) << "the relay saw other requests than token requests, the first: "
                                << (others.empty() ? std::string() : others.front());
    const std::int64_t soak_ms = MsBetween(soak_start_, last_call_end);

    // Each renewal came once the token's reserve was reached: not before its
    // earliest due time, and not long after its latest.
    const std::size_t renewals = times.size() > 2 ? times.size() - 2 : 0;
    std::string intervals;
    for (std::size_t i = 2; i < times.size(); ++i) {
        const std::int64_t used = MsBetween(times[i - 1], times[i]);
        intervals += (intervals.empty() ? "" : ", ") + std::to_string(used);
        EXPECT_GE(used, use_ms_ - kExpiryRoundingMs - kNotingSlackMs)
            << "token request " << i + 1 << " came before the previous token was due";
        EXPECT_LE(used, use_ms_ + kLateRenewalMs) << "token request " << i + 1 << " came late";
    }
    // And none was missed after the last one.
    if (times.size() >= 2) {
        EXPECT_LE(MsBetween(times.back(), last_call_end), use_ms_ + kLateRenewalMs)
            << "the token in use at the end was due long before";
    }
    // What follows for the number: from the storage's first token to the
    // last call, one renewal per period of use, the period being between
    // the earliest and the latest due time.
    const std::int64_t active_ms = times.size() >= 2 ? MsBetween(times[1], last_call_end) : soak_ms;
    const std::int64_t fewest = active_ms / (use_ms_ + kLateRenewalMs);
    const std::int64_t most = active_ms / (use_ms_ - kExpiryRoundingMs) + 1;
    EXPECT_GE(static_cast<std::int64_t>(renewals), std::max<std::int64_t>(fewest, kLeastRenewals))
        << "renewals in " << active_ms << " ms of use with a token lifetime of " << lifetime_ms_ << " ms";
    EXPECT_LE(static_cast<std::int64_t>(renewals), most)
        << "renewals in " << active_ms << " ms of use with a token lifetime of " << lifetime_ms_ << " ms";
    EXPECT_EQ(tally_.failures, 0u);

    std::printf("token soak: %lld ms of calls (asked %lld), token lifetime %lld ms, renewal after %lld ms of use\n"
                "token requests: %zu (mount %zu, renewals %zu, expected %lld to %lld); intervals ms: %s\n"
                "calls: %llu, failed %llu, files %zu, bytes appended %llu, bytes read back %llu; unmount took %lld "
                "ms\n",
                static_cast<long long>(soak_ms), static_cast<long long>(soak_ms_),
                static_cast<long long>(lifetime_ms_), static_cast<long long>(use_ms_), times.size(), tokens_at_mount,
                renewals, static_cast<long long>(fewest), static_cast<long long>(most), intervals.c_str(),
                static_cast<unsigned long long>(tally_.calls), static_cast<unsigned long long>(tally_.failures),
                files_.size(), static_cast<unsigned long long>(tally_.written),
                static_cast<unsigned long long>(tally_.read), static_cast<long long>(MsBetween(last_call_end, unmounted)));
    std::fflush(stdout);

    // A fresh mount, identity service straight: every file as written, and
    // the listing of all of them.
    Mount fresh(host_, Config(false));
    ASSERT_EQ(fresh.status(), ZOVFS_STATUS_OK);
    for (const StoredFile& file : files_) {
        const std::string path = std::string(kDirectory) + "/" + file.name;
        EXPECT_EQ(fresh.ReadFileChecked(path, file.data, 65536 + 3), ZOVFS_STATUS_OK) << path << " read back";
        zovfs_stat_t st{};
        EXPECT_EQ(fresh.Stat(path, &st), ZOVFS_STATUS_OK) << path;
        EXPECT_EQ(st.size, file.data.size()) << path;
    }
    std::vector<std::string> names;
    if (made_directory_ && List(fresh, kDirectory, &names)) {
        EXPECT_EQ(names, ExpectedNames());
    }
    watch_.reset();
}

}  // namespace
}  // namespace ZovTokenSoak
