// A soak of one mount under several host threads at once, against the test
// bed's store (scripts/with-testbed; CI starts it with SWIFT_LISTING_LIMIT=3
// and KS_TOKEN_EXPIRATION=310, so listings span many pages and the token is
// renewed every ten seconds while the calls go on).
//
// What it injects: for ZOV_SOAK_SECONDS (default 20) each of
// ZOV_SOAK_THREADS host threads (default 6) creates files of its own in one
// shared folder and appends pieces of odd sizes (small chunks: every file
// spans several chunk objects, two uploads in flight); it starts several
// calls at once on different handles (appends, a read and an fstat queued
// behind them, a sync, reads through read-only handles opened after each
// sync, several reads at once on one handle, a stat by path, a rename that
// must be refused because the file is open), closes the file while a read
// is still queued on it, reads it back whole through a new handle, renames
// and removes some files, refuses safe renames onto existing names, and
// lists the shared folder while the other threads create, rename and remove
// in it (two listing calls at once on one handle, a close of the listing
// while a call is queued on it).
//
// What it checks: every call completes exactly once, off the calling thread,
// within a bound, with the status expected (an unexpected one is collected
// with its context, the loop goes on); a read that reports success gives
// exactly the appended bytes at its offset, never more than was appended,
// and not fewer than a completed sync guarantees; sizes reported by fstat
// and stat lie between what was synced and what was appended (exactly what
// was appended for an fstat queued behind the appends); a listing is in
// order, without repeats, names only files the test made (none removed
// before it began) and misses none that existed throughout it. At the end a
// fresh mount reads every file the threads synced and closed back exactly,
// finds removed and renamed-away names gone and lists exactly the files
// kept; after the unmounts no library thread is left beyond the pool's
// idle ones. A summary line gives the calls by kind and the bytes moved.
//
// A second case narrows one race of the soak down: files of many chunks
// unlinked while other threads stat them.

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/network/storage/backend/rio_dir/swift/linked_mount.h"
#include "tests/core/network/storage/backend/rio_dir/swift/linked_mount_test.h"
#include "tests/core/network/storage/backend/rio_dir/swift/mount_test_host.h"
#include "tests/support/testbed.h"
#include "tools/zovfs_host/completion.h"
#include "zovfs.h"

namespace ZovSoak {
namespace {

using Clock = std::chrono::steady_clock;
using Network::Testing::Required;
using ZovHost::Completion;
using ZovMountTesting::Bytes;
using ZovMountTesting::Host;
using ZovMountTesting::Mount;

// Small chunks, so that every file spans several chunk objects.
constexpr std::size_t kChunkSize = 65536;
// The folder all threads work in.
const std::string kShared = "shared";
// Odd piece sizes, around and across the chunk size.
constexpr std::size_t kPieces[] = {1, 4099, 65537, 12345, 777, 30011, 65536, 3, 131071, 9973, 65535, 50001};
// Read lengths, small and large (a large one switches the read-ahead on).
constexpr std::uint64_t kReadLengths[] = {1, 4097, 70001, 8191, 131075, 65536};
// Planned sizes of the files.
constexpr std::size_t kFileSizes[] = {150001, 99991, 196608, 65543, 262147, 131075};

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
    const char* value = getenv(name);
    if (value == nullptr || *value == '\0') return fallback;
    return std::strtoull(value, nullptr, 10);
}

std::string Hex(int status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(status));
    return text;
}

enum Kind {
    kOpen,
    kClose,
    kRead,
    kAppend,
    kSync,
    kFStat,
    kStat,
    kRename,
    kRenameSafe,
    kUnlink,
    kMkDir,
    kOpenDir,
    kReadDir,
    kCloseDir,
    kKinds
};
const char* const kKindNames[kKinds] = {"open",   "close",       "read",   "append", "sync",    "fstat",   "stat",
                                        "rename", "rename_safe", "unlink", "mkdir",  "opendir", "readdir", "closedir"};

// What the threads did, for the summary.
struct Tally {
    Tally() {
        for (auto& count : calls) count = 0;
    }
    std::atomic<std::uint64_t> calls[kKinds];
    std::atomic<std::uint64_t> written{0};
    std::atomic<std::uint64_t> read{0};
    std::atomic<std::uint64_t> listings{0};
    std::atomic<std::uint64_t> entries{0};
    std::atomic<std::uint64_t> busy_closes{0};
    std::atomic<std::uint64_t> refused_listing_calls{0};
    std::atomic<std::uint64_t> renamed{0};
    std::atomic<std::uint64_t> removed{0};
};

// Unexpected statuses and wrong data, with their context; the soak goes on.
class Problems {
public:
    void Add(const std::string& what) {
        std::lock_guard<std::mutex> hold(mutex_);
        ++count_;
        if (kept_.size() < 200) kept_.push_back(what);
    }
    std::size_t count() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return count_;
    }
    std::vector<std::string> kept() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return kept_;
    }

private:
    mutable std::mutex mutex_;
    std::size_t count_ = 0;
    std::vector<std::string> kept_;
};

// When each name of the shared folder came and went: a name is announced
// before the call that makes it starts, created once that call completed,
// removing from the start of the call that removes or renames it away,
// removed once that call completed.
class NameBook {
public:
    struct Life {
        Clock::time_point created = Clock::time_point::max();
        Clock::time_point removing = Clock::time_point::max();
        Clock::time_point removed = Clock::time_point::max();
    };

    void Announce(const std::string& leaf) {
        std::lock_guard<std::mutex> hold(mutex_);
        lives_[leaf];
    }
    void Created(const std::string& leaf) { Set(leaf, &Life::created); }
    void Removing(const std::string& leaf) { Set(leaf, &Life::removing); }
    void Removed(const std::string& leaf) { Set(leaf, &Life::removed); }

    bool Find(const std::string& leaf, Life* life) const {
        std::lock_guard<std::mutex> hold(mutex_);
        const auto found = lives_.find(leaf);
        if (found == lives_.end()) return false;
        *life = found->second;
        return true;
    }

    // The names that existed from before begin until after end.
    std::vector<std::string> StableDuring(Clock::time_point begin, Clock::time_point end) const {
        std::lock_guard<std::mutex> hold(mutex_);
        std::vector<std::string> names;
        for (const auto& entry : lives_) {
            if (entry.second.created < begin && entry.second.removing > end) names.push_back(entry.first);
        }
        return names;
    }

private:
    void Set(const std::string& leaf, Clock::time_point Life::*field) {
        std::lock_guard<std::mutex> hold(mutex_);
        lives_[leaf].*field = Clock::now();
    }

    mutable std::mutex mutex_;
    std::map<std::string, Life> lives_;
};

// A well-formed name of the soak: t<thread>-f<number>, maybe with -r.
bool WellFormed(const std::string& leaf) {
    std::size_t at = 0;
    auto digits = [&]() {
        const std::size_t start = at;
        while (at < leaf.size() && std::isdigit(static_cast<unsigned char>(leaf[at]))) ++at;
        return at > start;
    };
    auto literal = [&](const char* text) {
        const std::size_t length = std::strlen(text);
        if (leaf.compare(at, length, text) != 0) return false;
        at += length;
        return true;
    };
    if (!literal("t") || !digits() || !literal("-f") || !digits()) return false;
    if (at == leaf.size()) return true;
    return literal("-r") && at == leaf.size();
}

struct Entry {
    std::string name;
    int type;
};

// The packed records of one listing call; false when they are malformed.
bool ParseListing(const std::vector<unsigned char>& buffer, std::uint64_t size, std::vector<Entry>* entries,
                  bool* ended, std::string* why) {
    *ended = false;
    if (size > buffer.size()) {
        *why = "size " + std::to_string(size) + " beyond the buffer";
        return false;
    }
    std::uint64_t at = 0;
    while (at < size) {
        if (at + 10 > size) {
            *why = "a record cut at " + std::to_string(at);
            return false;
        }
        std::uint16_t name_size = 0;
        std::memcpy(&name_size, &buffer[at + 8], sizeof name_size);
        if (name_size == 0) {
            *ended = true;
            if (at + 10 != size) {
                *why = "bytes after the end record";
                return false;
            }
            return true;
        }
        const std::uint64_t record = 11 + static_cast<std::uint64_t>(name_size);
        if (at + record > size) {
            *why = "a record beyond the filled size at " + std::to_string(at);
            return false;
        }
        if (buffer[at + 11 + name_size - 1] != 0) {
            *why = "a name without its NUL at " + std::to_string(at);
            return false;
        }
        entries->push_back(
            {std::string(reinterpret_cast<const char*>(&buffer[at + 11]), name_size - 1u), buffer[at + 10]});
        at += record;
    }
    return true;
}

// One file of a thread: its planned contents and how far they went.
struct SoakFile {
    std::string leaf;
    std::vector<unsigned char> data;
    std::uint64_t appended = 0;  // bytes of the appends started
    std::uint64_t synced = 0;    // bytes a completed sync covers
    std::string Path() const { return kShared + "/" + leaf; }
};

// A read-only handle and what was synced before it was opened.
struct Reader {
    std::uint64_t fh = 0;
    std::uint64_t synced_at_open = 0;
};

// What all threads share.
struct Soak {
    Mount* mount = nullptr;
    Clock::time_point deadline;
    Tally tally;
    Problems problems;
    NameBook book;
};

class Worker {
public:
    Worker(Soak& soak, int index)
        : soak_(soak), index_(index), random_(static_cast<std::uint32_t>(index) * 7919u + 17u) {}

    void Run() {
        ops_ = &soak_.mount->Ops();
        m_ = soak_.mount->M();
        for (std::uint32_t n = 1; Clock::now() < soak_.deadline; ++n) {
            LiveFile(n);
            if (n % 2 == static_cast<std::uint32_t>(index_) % 2) List(n);
            Rearrange(n);
        }
    }

    Host& host() { return host_; }
    const std::vector<std::unique_ptr<SoakFile>>& kept() const { return kept_; }
    const std::vector<std::string>& gone() const { return gone_; }
    const std::vector<std::string>& uncertain() const { return uncertain_; }

private:
    struct ReadCall {
        std::string who;
        const SoakFile* file = nullptr;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        std::uint64_t must_have = 0;  // bytes from the start the read must see
        std::uint64_t at_most = 0;    // bytes appended when it started
        std::vector<unsigned char> buffer;
        std::uint64_t count = ~std::uint64_t{0};
        Completion* completion = nullptr;
    };

    struct AppendCall {
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
        zovfs_append_status_t status{};
        Completion* completion = nullptr;
    };

    std::string Context(const std::string& what) const { return "thread " + std::to_string(index_) + ": " + what; }

    void Problem(const std::string& what) { soak_.problems.Add(Context(what)); }

    // The status is one of the allowed ones; otherwise a problem.
    bool Expect(const std::string& what, int status, std::initializer_list<int> allowed) {
        if (std::find(allowed.begin(), allowed.end(), status) != allowed.end()) return true;
        std::string wanted;
        for (int one : allowed) wanted += (wanted.empty() ? "" : " or ") + Hex(one);
        Problem(what + ": status " + Hex(status) + ", expected " + wanted);
        return false;
    }

    Completion& Begin(Kind kind, const std::string& what, const Host::Start& start) {
        ++soak_.tally.calls[kind];
        return host_.Begin(Context(what), start);
    }
    int Finish(const std::string& what, Completion& completion) { return host_.Finish(Context(what), completion); }
    int Call(Kind kind, const std::string& what, const Host::Start& start) {
        return Finish(what, Begin(kind, what, start));
    }

    std::uint64_t Pick(std::uint64_t below) {
        return below == 0 ? 0 : std::uniform_int_distribution<std::uint64_t>(0, below - 1)(random_);
    }

    // Starts a read; the result is checked by CheckRead.
    ReadCall& BeginRead(std::deque<ReadCall>& reads, const std::string& who, std::uint64_t fh, const SoakFile& file,
                        std::uint64_t offset, std::uint64_t length, std::uint64_t must_have) {
        reads.emplace_back();
        ReadCall& read = reads.back();
        read.who = who;
        read.file = &file;
        read.offset = offset;
        read.length = length;
        read.must_have = must_have;
        read.at_most = file.appended;
        read.buffer.resize(length);
        read.completion = &Begin(kRead, "read " + who, [&](zovfs_done_fn d, void* c) {
            ops_->read(m_, fh, read.buffer.data(), read.length, read.offset, &read.count, d, c);
        });
        return read;
    }

    void CheckRead(ReadCall& read) {
        const std::string what = "read " + read.who + " of " + read.file->leaf + " at " + std::to_string(read.offset) +
                                 " of " + std::to_string(read.length);
        const int status = Finish(what, *read.completion);
        if (!Expect(what, status, {ZOVFS_STATUS_OK})) return;
        const std::uint64_t count = read.count;
        if (count > read.length) {
            Problem(what + ": " + std::to_string(count) + " bytes reported");
            return;
        }
        if (count > 0 && read.offset + count > read.at_most) {
            Problem(what + ": " + std::to_string(count) + " bytes, beyond the " + std::to_string(read.at_most) +
                    " appended");
            return;
        }
        if (read.offset < read.must_have && count < std::min(read.length, read.must_have - read.offset)) {
            Problem(what + ": only " + std::to_string(count) + " bytes, though " + std::to_string(read.must_have) +
                    " were synced");
        }
        if (count == 0) return;
        const auto expected = read.file->data.begin() + static_cast<std::ptrdiff_t>(read.offset);
        const auto mismatch =
            std::mismatch(read.buffer.begin(), read.buffer.begin() + static_cast<std::ptrdiff_t>(count), expected);
        if (mismatch.first != read.buffer.begin() + static_cast<std::ptrdiff_t>(count)) {
            Problem(what + ": wrong bytes from offset " +
                    std::to_string(read.offset + static_cast<std::uint64_t>(mismatch.first - read.buffer.begin())) +
                    " (" + std::to_string(count) + " bytes reported)");
            return;
        }
        soak_.tally.read += count;
    }

    std::uint64_t ReadLength() { return kReadLengths[Pick(sizeof kReadLengths / sizeof kReadLengths[0])]; }

    // One burst of calls started at once on the writer, the readers and the
    // folder, then awaited and checked. False when the writer failed.
    bool Burst(SoakFile& file, std::uint64_t writer, std::vector<Reader>& readers, std::size_t burst) {
        const std::string path = file.Path();
        const std::uint64_t synced_before = file.synced;
        std::deque<AppendCall> appends;
        std::deque<ReadCall> reads;

        const std::size_t append_count = 1 + burst % 3;
        for (std::size_t i = 0; i < append_count && file.appended < file.data.size(); ++i) {
            const std::size_t piece =
                kPieces[(burst * 5 + i + static_cast<std::size_t>(index_)) % (sizeof kPieces / sizeof kPieces[0])];
            appends.emplace_back();
            AppendCall& append = appends.back();
            append.offset = file.appended;
            append.size = std::min<std::uint64_t>(piece, file.data.size() - file.appended);
            append.completion = &Begin(kAppend, "append", [&](zovfs_done_fn d, void* c) {
                ops_->append(m_, writer, file.data.data() + append.offset, append.size, 0, &append.status, d, c);
            });
            file.appended += append.size;
        }
        // Queued behind the appends: an fstat that sees all of them, a read.
        zovfs_stat_t fstat{};
        Completion* fstat_completion = nullptr;
        const std::uint64_t fstat_expected = file.appended;
        if (burst % 2 == 0) {
            fstat_completion = &Begin(kFStat, "fstat writer",
                                      [&](zovfs_done_fn d, void* c) { ops_->fstat(m_, writer, &fstat, d, c); });
        }
        BeginRead(reads, "writer", writer, file, Pick(file.appended), ReadLength(), synced_before);
        // Every other burst a sync, and a read behind it that must see
        // everything appended before the sync.
        Completion* sync = nullptr;
        const std::uint64_t sync_point = file.appended;
        if (burst % 2 == 1) {
            sync = &Begin(kSync, "sync", [&](zovfs_done_fn d, void* c) { ops_->sync(m_, writer, d, c); });
            BeginRead(reads, "writer after sync", writer, file, Pick(file.appended), ReadLength(), sync_point);
        }
        // Several reads at once on each read-only handle.
        for (const Reader& reader : readers) {
            for (int i = 0; i < 2; ++i) {
                BeginRead(reads, "reader", reader.fh, file, Pick(reader.synced_at_open + 20000), ReadLength(),
                          reader.synced_at_open);
            }
        }
        // From the folder's side: a stat, and a rename refused while the
        // file is open.
        zovfs_stat_t stat{};
        Completion* stat_completion = nullptr;
        if (burst % 3 == 0) {
            stat_completion = &Begin(kStat, "stat " + path,
                                     [&](zovfs_done_fn d, void* c) { ops_->stat(m_, path.c_str(), &stat, d, c); });
        }
        const std::string elsewhere = path + "-x";
        Completion* rename = nullptr;
        if (burst % 5 == 2) {
            rename = &Begin(kRename, "rename of the open " + path,
                            [&](zovfs_done_fn d, void* c) { ops_->rename(m_, path.c_str(), elsewhere.c_str(), d, c); });
        }

        bool healthy = true;
        for (AppendCall& append : appends) {
            const std::string what = "append of " + std::to_string(append.size) + " at " +
                                     std::to_string(append.offset) + " to " + file.leaf;
            if (!Expect(what, Finish(what, *append.completion), {ZOVFS_STATUS_OK})) {
                healthy = false;
                continue;
            }
            if (append.status.written != append.size) {
                Problem(what + ": " + std::to_string(append.status.written) + " written");
                healthy = false;
            }
            if (append.status.committed_size > append.offset + append.size) {
                Problem(what + ": committed size " + std::to_string(append.status.committed_size));
            }
            soak_.tally.written += append.status.written;
        }
        if (fstat_completion != nullptr) {
            const std::string what = "fstat of the writer of " + file.leaf;
            if (Expect(what, Finish(what, *fstat_completion), {ZOVFS_STATUS_OK}) && healthy &&
                fstat.size != fstat_expected) {
                Problem(what + ": size " + std::to_string(fstat.size) + ", " + std::to_string(fstat_expected) +
                        " appended before it");
            }
        }
        for (ReadCall& read : reads) CheckRead(read);
        if (sync != nullptr) {
            const std::string what = "sync of " + file.leaf + " at " + std::to_string(sync_point);
            if (Expect(what, Finish(what, *sync), {ZOVFS_STATUS_OK})) {
                file.synced = sync_point;
            } else {
                healthy = false;
            }
        }
        if (stat_completion != nullptr) {
            const std::string what = "stat of " + path;
            if (Expect(what, Finish(what, *stat_completion), {ZOVFS_STATUS_OK}) &&
                (stat.size < synced_before || stat.size > file.appended || stat.blksize != ZOVFS_STAT_BLKSIZE)) {
                Problem(what + ": size " + std::to_string(stat.size) + " outside [" + std::to_string(synced_before) +
                        ", " + std::to_string(file.appended) + "], blksize " + std::to_string(stat.blksize));
            }
        }
        if (rename != nullptr) {
            const std::string what = "rename of the open " + path;
            Expect(what, Finish(what, *rename), {ZOVFS_STATUS_PATH_IN_USE});
        }

        // After a sync, a new read-only handle sees it; the oldest goes.
        if (sync != nullptr && healthy) {
            if (readers.size() >= 2) {
                const std::uint64_t fh = readers.front().fh;
                Expect("close of a reader",
                       Call(kClose, "close reader", [&](zovfs_done_fn d, void* c) { ops_->close(m_, fh, d, c); }),
                       {ZOVFS_STATUS_OK});
                readers.erase(readers.begin());
            }
            Reader reader;
            reader.synced_at_open = file.synced;
            const std::string what = "open of a reader of " + path;
            if (Expect(what,
                       Call(kOpen, what,
                            [&](zovfs_done_fn d, void* c) {
                                ops_->open(m_, path.c_str(), ZOVFS_ACCESS_READ_ONLY, &reader.fh, d, c);
                            }),
                       {ZOVFS_STATUS_OK})) {
                readers.push_back(reader);
                // Its size is what was stored when it opened.
                zovfs_stat_t st{};
                const std::string fwhat = "fstat of a reader of " + path;
                if (Expect(
                        fwhat,
                        Call(kFStat, fwhat, [&](zovfs_done_fn d, void* c) { ops_->fstat(m_, reader.fh, &st, d, c); }),
                        {ZOVFS_STATUS_OK}) &&
                    (st.size < reader.synced_at_open || st.size > file.appended)) {
                    Problem(fwhat + ": size " + std::to_string(st.size) + " outside [" +
                            std::to_string(reader.synced_at_open) + ", " + std::to_string(file.appended) + "]");
                }
            }
        }
        return healthy;
    }

    // A file's life while it is written: created, appended in bursts with
    // readers beside, synced and closed with a read still queued; then read
    // back through a new handle.
    void LiveFile(std::uint32_t n) {
        auto file = std::make_unique<SoakFile>();
        file->leaf = "t" + std::to_string(index_) + "-f" + std::to_string(n);
        file->data =
            Bytes(kFileSizes[(static_cast<std::size_t>(index_) + n) % (sizeof kFileSizes / sizeof kFileSizes[0])],
                  static_cast<std::uint32_t>(index_) * 100003u + n);
        const std::string path = file->Path();
        soak_.book.Announce(file->leaf);
        std::uint64_t writer = 0;
        const int opened = Call(kOpen, "create " + path, [&](zovfs_done_fn d, void* c) {
            ops_->open(m_, path.c_str(), ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE | ZOVFS_OPEN_EXCLUSIVE, &writer, d,
                       c);
        });
        if (!Expect("create " + path, opened, {ZOVFS_STATUS_OK})) {
            uncertain_.push_back(file->leaf);
            return;
        }
        soak_.book.Created(file->leaf);
        if (n % 4 == 1) {
            std::uint64_t other = 0;
            Expect("exclusive create of the existing " + path,
                   Call(kOpen, "create existing " + path,
                        [&](zovfs_done_fn d, void* c) {
                            ops_->open(m_, path.c_str(),
                                       ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE | ZOVFS_OPEN_EXCLUSIVE, &other, d,
                                       c);
                        }),
                   {ZOVFS_STATUS_EXISTS});
            const std::string missing = path + "-missing";
            Expect("open of the missing " + missing,
                   Call(kOpen, "open missing",
                        [&](zovfs_done_fn d, void* c) {
                            ops_->open(m_, missing.c_str(), ZOVFS_ACCESS_READ_ONLY, &other, d, c);
                        }),
                   {ZOVFS_STATUS_NOT_FOUND});
        }

        std::vector<Reader> readers;
        bool healthy = true;
        for (std::size_t burst = 0; healthy && file->appended < file->data.size() && Clock::now() < soak_.deadline;
             ++burst) {
            healthy = Burst(*file, writer, readers, burst);
        }

        // All at once: a sync, a read queued behind it that must see
        // everything, the readers' closes and the writer's close (busy while
        // the read holds the file, or through).
        std::deque<ReadCall> reads;
        Completion& sync = Begin(kSync, "last sync", [&](zovfs_done_fn d, void* c) { ops_->sync(m_, writer, d, c); });
        BeginRead(reads, "writer at the end", writer, *file, Pick(file->appended + 1), ReadLength(),
                  healthy ? file->appended : 0);
        std::deque<Completion*> reader_closes;
        for (const Reader& reader : readers) {
            const std::uint64_t fh = reader.fh;
            reader_closes.push_back(
                &Begin(kClose, "close reader", [&](zovfs_done_fn d, void* c) { ops_->close(m_, fh, d, c); }));
        }
        Completion& close =
            Begin(kClose, "close writer", [&](zovfs_done_fn d, void* c) { ops_->close(m_, writer, d, c); });
        const std::string what = "last sync of " + file->leaf + " at " + std::to_string(file->appended);
        if (!Expect(what, Finish(what, sync), {ZOVFS_STATUS_OK})) healthy = false;
        for (ReadCall& read : reads) CheckRead(read);
        for (Completion* reader_close : reader_closes) {
            Expect("close of a reader of " + file->leaf, Finish("close reader", *reader_close), {ZOVFS_STATUS_OK});
        }
        int closed = Finish("close writer", close);
        if (closed == ZOVFS_STATUS_BUSY) {
            ++soak_.tally.busy_closes;
            // Nothing holds the file any more: the queued calls completed.
            closed =
                Call(kClose, "close writer again", [&](zovfs_done_fn d, void* c) { ops_->close(m_, writer, d, c); });
        }
        if (!Expect("close of the writer of " + file->leaf, closed, {ZOVFS_STATUS_OK})) healthy = false;
        if (!healthy) {
            uncertain_.push_back(file->leaf);
            return;
        }
        file->synced = file->appended;
        file->data.resize(file->appended);
        ReadBack(*file);
        kept_.push_back(std::move(file));
    }

    // Through a new handle: three reads at once, an fstat, then the whole
    // file in pieces of an odd size.
    void ReadBack(const SoakFile& file) {
        const std::string path = file.Path();
        const std::uint64_t size = file.data.size();
        std::uint64_t fh = 0;
        if (!Expect("open for reading back " + path,
                    Call(kOpen, "open " + path,
                         [&](zovfs_done_fn d, void* c) {
                             ops_->open(m_, path.c_str(), ZOVFS_ACCESS_READ_ONLY, &fh, d, c);
                         }),
                    {ZOVFS_STATUS_OK})) {
            return;
        }
        std::deque<ReadCall> reads;
        for (std::uint64_t part = 0; part < 3; ++part) {
            BeginRead(reads, "back", fh, file, part * size / 3, size / 3 + 5, size);
        }
        zovfs_stat_t st{};
        Completion& fstat = Begin(kFStat, "fstat", [&](zovfs_done_fn d, void* c) { ops_->fstat(m_, fh, &st, d, c); });
        for (ReadCall& read : reads) CheckRead(read);
        if (Expect("fstat of " + path, Finish("fstat", fstat), {ZOVFS_STATUS_OK}) && st.size != size) {
            Problem("fstat of " + path + ": size " + std::to_string(st.size) + ", " + std::to_string(size) + " stored");
        }
        for (std::uint64_t offset = 0; offset <= size;) {
            reads.clear();
            ReadCall& read = BeginRead(reads, "whole", fh, file, offset, kChunkSize + 3, size);
            CheckRead(read);
            if (read.completion->status() != ZOVFS_STATUS_OK || read.count == 0) break;
            offset += read.count;
        }
        Expect("close after reading back " + path,
               Call(kClose, "close", [&](zovfs_done_fn d, void* c) { ops_->close(m_, fh, d, c); }), {ZOVFS_STATUS_OK});
    }

    // Renames and removals among the thread's closed files.
    void Rearrange(std::uint32_t n) {
        if (kept_.size() >= 2 && n % 2 == 0) {
            const std::string from = kept_[kept_.size() - 2]->Path();
            const std::string to = kept_.back()->Path();
            Expect("safe rename onto the existing " + to,
                   Call(kRenameSafe, "rename_safe",
                        [&](zovfs_done_fn d, void* c) { ops_->rename_safe(m_, from.c_str(), to.c_str(), d, c); }),
                   {ZOVFS_STATUS_EXISTS});
        }
        if (!kept_.empty() && n % 3 == 0) {
            SoakFile& file = *kept_.front();
            if (file.leaf.size() < 2 || file.leaf.compare(file.leaf.size() - 2, 2, "-r") != 0) RenameAway(file);
        }
        if (kept_.size() > 3) {
            const std::string leaf = kept_.front()->leaf;
            const std::string path = kept_.front()->Path();
            soak_.book.Removing(leaf);
            const int removed = Call(kUnlink, "unlink " + path,
                                     [&](zovfs_done_fn d, void* c) { ops_->unlink(m_, path.c_str(), d, c); });
            if (Expect("unlink of " + path, removed, {ZOVFS_STATUS_OK})) {
                soak_.book.Removed(leaf);
                gone_.push_back(leaf);
                ++soak_.tally.removed;
                Expect("second unlink of " + path,
                       Call(kUnlink, "unlink again",
                            [&](zovfs_done_fn d, void* c) { ops_->unlink(m_, path.c_str(), d, c); }),
                       {ZOVFS_STATUS_NOT_FOUND});
            } else {
                uncertain_.push_back(leaf);
            }
            kept_.erase(kept_.begin());
        }
    }

    // Refused while a handle is open on it, then renamed; the old name is
    // gone, the new one holds the file.
    void RenameAway(SoakFile& file) {
        const std::string from = file.Path();
        const std::string leaf = file.leaf + "-r";
        const std::string to = kShared + "/" + leaf;
        std::uint64_t fh = 0;
        if (Expect("open before a rename of " + from,
                   Call(kOpen, "open " + from,
                        [&](zovfs_done_fn d, void* c) {
                            ops_->open(m_, from.c_str(), ZOVFS_ACCESS_READ_ONLY, &fh, d, c);
                        }),
                   {ZOVFS_STATUS_OK})) {
            Expect("rename of the open " + from,
                   Call(kRename, "rename open",
                        [&](zovfs_done_fn d, void* c) { ops_->rename(m_, from.c_str(), to.c_str(), d, c); }),
                   {ZOVFS_STATUS_PATH_IN_USE});
            Expect("close before a rename of " + from,
                   Call(kClose, "close", [&](zovfs_done_fn d, void* c) { ops_->close(m_, fh, d, c); }),
                   {ZOVFS_STATUS_OK});
        }
        soak_.book.Announce(leaf);
        soak_.book.Removing(file.leaf);
        const int renamed = Call(kRename, "rename " + from,
                                 [&](zovfs_done_fn d, void* c) { ops_->rename(m_, from.c_str(), to.c_str(), d, c); });
        if (!Expect("rename of " + from, renamed, {ZOVFS_STATUS_OK})) {
            uncertain_.push_back(file.leaf);
            uncertain_.push_back(leaf);
            return;
        }
        soak_.book.Removed(file.leaf);
        soak_.book.Created(leaf);
        gone_.push_back(file.leaf);
        file.leaf = leaf;
        ++soak_.tally.renamed;
        zovfs_stat_t st{};
        Expect("stat of the renamed-away " + from,
               Call(kStat, "stat " + from, [&](zovfs_done_fn d, void* c) { ops_->stat(m_, from.c_str(), &st, d, c); }),
               {ZOVFS_STATUS_NOT_FOUND});
        if (Expect("stat of the renamed " + to,
                   Call(kStat, "stat " + to, [&](zovfs_done_fn d, void* c) { ops_->stat(m_, to.c_str(), &st, d, c); }),
                   {ZOVFS_STATUS_OK}) &&
            st.size != file.data.size()) {
            Problem("stat of the renamed " + to + ": size " + std::to_string(st.size) + ", " +
                    std::to_string(file.data.size()) + " stored");
        }
    }

    // Lists the shared folder while the others change it.
    void List(std::uint32_t n) {
        const Clock::time_point begin = Clock::now();
        std::uint64_t dh = 0;
        if (!Expect("opendir " + kShared,
                    Call(kOpenDir, "opendir",
                         [&](zovfs_done_fn d, void* c) { ops_->opendir(m_, kShared.c_str(), &dh, d, c); }),
                    {ZOVFS_STATUS_OK})) {
            return;
        }
        ++soak_.tally.listings;
        std::vector<unsigned char> first(ZOVFS_READDIR_MIN_BUFFER);
        std::vector<unsigned char> second(ZOVFS_READDIR_MIN_BUFFER);
        if (n % 3 == 0) {
            // Too small: refused, and the listing is not disturbed.
            zovfs_readdir_status_t small{first.data(), ZOVFS_READDIR_MIN_BUFFER - 1};
            Expect(
                "readdir into a small buffer",
                Call(kReadDir, "readdir small", [&](zovfs_done_fn d, void* c) { ops_->readdir(m_, dh, &small, d, c); }),
                {ZOVFS_STATUS_BUFFER_TOO_SMALL});
        }
        std::vector<Entry> entries;
        bool ended = false;
        bool failed = false;
        for (int calls = 0; !ended && !failed && calls < 10000; ++calls) {
            // Two calls at once on the handle: the second is refused while
            // the first is queued or running, else it continues the listing.
            zovfs_readdir_status_t one{first.data(), first.size()};
            zovfs_readdir_status_t two{second.data(), second.size()};
            Completion& a =
                Begin(kReadDir, "readdir", [&](zovfs_done_fn d, void* c) { ops_->readdir(m_, dh, &one, d, c); });
            Completion* b = nullptr;
            if (calls % 2 == 0) {
                b = &Begin(kReadDir, "second readdir",
                           [&](zovfs_done_fn d, void* c) { ops_->readdir(m_, dh, &two, d, c); });
            }
            std::string why;
            if (!Expect("readdir of " + kShared, Finish("readdir", a), {ZOVFS_STATUS_OK})) {
                failed = true;
            } else if (!ParseListing(first, one.size, &entries, &ended, &why)) {
                Problem("readdir of " + kShared + ": " + why);
                failed = true;
            }
            if (b != nullptr) {
                const int status = Finish("second readdir", *b);
                if (status == ZOVFS_STATUS_QUEUE_FULL) {
                    ++soak_.tally.refused_listing_calls;
                } else if (ended || failed) {
                    Expect("readdir after the end", status, {ZOVFS_STATUS_LISTING_ENDED});
                } else if (!Expect("second readdir of " + kShared, status, {ZOVFS_STATUS_OK})) {
                    failed = true;
                } else if (!ParseListing(second, two.size, &entries, &ended, &why)) {
                    Problem("second readdir of " + kShared + ": " + why);
                    failed = true;
                }
            }
        }
        const Clock::time_point end = Clock::now();
        // After the end a call reports the end; a close started beside it is
        // busy while that call holds the handle.
        zovfs_readdir_status_t after{first.data(), first.size()};
        Completion& more = Begin(kReadDir, "readdir after the end",
                                 [&](zovfs_done_fn d, void* c) { ops_->readdir(m_, dh, &after, d, c); });
        Completion& close =
            Begin(kCloseDir, "closedir", [&](zovfs_done_fn d, void* c) { ops_->closedir(m_, dh, d, c); });
        if (!failed)
            Expect("readdir after the end", Finish("readdir after the end", more), {ZOVFS_STATUS_LISTING_ENDED});
        else
            Finish("readdir after the end", more);
        int closed = Finish("closedir", close);
        if (closed == ZOVFS_STATUS_BUSY) {
            ++soak_.tally.busy_closes;
            closed = Call(kCloseDir, "closedir again", [&](zovfs_done_fn d, void* c) { ops_->closedir(m_, dh, d, c); });
        }
        Expect("closedir", closed, {ZOVFS_STATUS_OK});
        zovfs_readdir_status_t gone{first.data(), first.size()};
        Expect("readdir of a closed handle",
               Call(kReadDir, "readdir closed", [&](zovfs_done_fn d, void* c) { ops_->readdir(m_, dh, &gone, d, c); }),
               {ZOVFS_STATUS_INVALID_HANDLE});
        if (failed) return;
        soak_.tally.entries += entries.size();
        CheckListing(entries, begin, end);
    }

    void CheckListing(const std::vector<Entry>& entries, Clock::time_point begin, Clock::time_point end) {
        std::set<std::string> seen;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry& entry = entries[i];
            if (i > 0 && !(entries[i - 1].name < entry.name)) {
                Problem("listing: '" + entry.name + "' after '" + entries[i - 1].name + "'");
            }
            seen.insert(entry.name);
            NameBook::Life life;
            if (!WellFormed(entry.name) || !soak_.book.Find(entry.name, &life)) {
                Problem("listing: unknown name '" + entry.name + "'");
                continue;
            }
            if (entry.type != ZOVFS_DIRENT_FILE) {
                Problem("listing: '" + entry.name + "' has type " + std::to_string(entry.type));
            }
            if (life.removed < begin) {
                Problem("listing: '" + entry.name + "', removed before the listing began");
            }
        }
        for (const std::string& name : soak_.book.StableDuring(begin, end)) {
            if (seen.count(name) == 0) Problem("listing: '" + name + "' missing, though it existed throughout");
        }
    }

    Soak& soak_;
    const int index_;
    std::mt19937 random_;
    Host host_;
    const zovfs_ops_t* ops_ = nullptr;
    void* m_ = nullptr;
    std::vector<std::unique_ptr<SoakFile>> kept_;  // synced and closed
    std::vector<std::string> gone_;                // removed or renamed away
    std::vector<std::string> uncertain_;           // a call on it failed
};

class MountConcurrencySoakTest : public ZovMountTesting::LinkedMountTest {
protected:
    void SetUp() override {
        Prepare("zov-soak");
        identity_ = getenv("ZOV_SOAK_IDENTITY") != nullptr ? getenv("ZOV_SOAK_IDENTITY") : "v3";
        ASSERT_TRUE(identity_ == "v1" || identity_ == "v3") << "ZOV_SOAK_IDENTITY is v1 or v3";
        if (identity_ == "v1") {
            catalogue_ = V1Catalogue(Required("SWIFT_URL"), Required("TEMPAUTH_USER"), Required("TEMPAUTH_KEY"));
        } else {
            catalogue_ = V3Catalogue(Required("KEYSTONE_URL"), Required("KS_USER_DOMAIN"), Required("KS_USER"),
                                     Required("KS_PASSWORD"), Required("KS_PROJECT_DOMAIN"), Required("KS_PROJECT"));
        }
        prepared_ = !HasFailure();
    }

    void TearDown() override {
        if (prepared_) RemoveWhatWasStored();
        for (const auto& worker : workers_) worker->host().ExpectEachCompletedOnce();
        Conclude();
    }

    // A configuration of the home container, or of the account's root.
    std::string Config(bool root = false) { return WriteConfig(catalogue_, root, kChunkSize); }

    // The names in a folder, through the main host; false on a failure.
    bool ListFolder(Mount& mount, const std::string& folder, std::vector<std::string>* names) {
        std::uint64_t dh = 0;
        const int opened = host_.Call("opendir " + folder, [&](zovfs_done_fn d, void* c) {
            mount.Ops().opendir(mount.M(), folder.c_str(), &dh, d, c);
        });
        EXPECT_EQ(opened, ZOVFS_STATUS_OK) << "opendir " << folder;
        if (opened != ZOVFS_STATUS_OK) return false;
        std::vector<unsigned char> buffer(ZOVFS_READDIR_MIN_BUFFER);
        bool ended = false;
        bool good = true;
        while (good && !ended) {
            zovfs_readdir_status_t status{buffer.data(), buffer.size()};
            const int listed = host_.Call("readdir " + folder, [&](zovfs_done_fn d, void* c) {
                mount.Ops().readdir(mount.M(), dh, &status, d, c);
            });
            EXPECT_EQ(listed, ZOVFS_STATUS_OK) << "readdir " << folder;
            std::vector<Entry> entries;
            std::string why;
            good = listed == ZOVFS_STATUS_OK && ParseListing(buffer, status.size, &entries, &ended, &why);
            EXPECT_TRUE(why.empty()) << why;
            for (const Entry& entry : entries) names->push_back(entry.name);
        }
        EXPECT_EQ(host_.Call("closedir", [&](zovfs_done_fn d, void* c) { mount.Ops().closedir(mount.M(), dh, d, c); }),
                  ZOVFS_STATUS_OK);
        return good;
    }

    // Through a fresh mount: every kept file holds its bytes, removed and
    // renamed-away names are gone, and the folder lists the kept files (and
    // perhaps those whose last call failed).
    void ExpectWhatWasKept() {
        Mount mount(host_, Config());
        ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
        std::set<std::string> kept;
        std::set<std::string> uncertain;
        for (const auto& worker : workers_) {
            for (const auto& file : worker->kept()) {
                kept.insert(file->leaf);
                EXPECT_EQ(mount.ReadFileChecked(file->Path(), file->data, kChunkSize + 3), ZOVFS_STATUS_OK)
                    << file->Path() << " read back";
                zovfs_stat_t st{};
                EXPECT_EQ(mount.Stat(file->Path(), &st), ZOVFS_STATUS_OK) << file->Path();
                EXPECT_EQ(st.size, file->data.size()) << file->Path();
            }
            for (const std::string& leaf : worker->gone()) {
                zovfs_stat_t st{};
                EXPECT_EQ(mount.Stat(kShared + "/" + leaf, &st), ZOVFS_STATUS_NOT_FOUND) << leaf << " is gone";
            }
            uncertain.insert(worker->uncertain().begin(), worker->uncertain().end());
        }
        std::vector<std::string> names;
        if (!ListFolder(mount, kShared, &names)) return;
        std::set<std::string> listed(names.begin(), names.end());
        EXPECT_EQ(listed.size(), names.size()) << "no name listed twice";
        for (const std::string& leaf : kept) EXPECT_EQ(listed.count(leaf), 1u) << leaf << " is listed";
        for (const std::string& name : listed) {
            EXPECT_TRUE(kept.count(name) == 1 || uncertain.count(name) == 1) << name << " is listed, not kept";
        }
    }

    // Through a mount of the account's root: every file of the shared
    // folder, the folder, the home container and the chunk containers.
    void RemoveWhatWasStored() {
        Mount mount(host_, Config(true));
        ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
        const std::string shared = home_ + "/" + kShared;
        std::vector<std::string> names;
        ListFolder(mount, shared, &names);
        for (const std::string& name : names) {
            EXPECT_EQ(mount.Unlink(shared + "/" + name), ZOVFS_STATUS_OK) << name;
        }
        EXPECT_EQ(mount.RemoveDir(shared), ZOVFS_STATUS_OK) << "the shared folder is empty";
        EXPECT_EQ(mount.RemoveDir(home_), ZOVFS_STATUS_OK) << "the home container is empty";
        mount.RemoveDir(chunks_ + "/nodes");
        mount.RemoveDir(chunks_);
    }

    std::vector<std::unique_ptr<Worker>> workers_;
    std::string identity_;
    std::string catalogue_;
    bool prepared_ = false;
};

TEST_F(MountConcurrencySoakTest, HostThreadsAtOnceOnOneMount) {
    const std::uint64_t seconds = EnvNumber("ZOV_SOAK_SECONDS", 20);
    const int threads = static_cast<int>(std::max<std::uint64_t>(1, EnvNumber("ZOV_SOAK_THREADS", 6)));
    Soak soak;
    const auto started = Clock::now();
    Clock::time_point ended;
    {
        Mount mount(host_, Config());
        ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
        ASSERT_EQ(mount.MakeDir(kShared), ZOVFS_STATUS_OK);
        ++soak.tally.calls[kMkDir];
        soak.mount = &mount;
        soak.deadline = Clock::now() + std::chrono::seconds(seconds);
        for (int i = 0; i < threads; ++i) workers_.push_back(std::make_unique<Worker>(soak, i));
        std::vector<std::thread> running;
        for (const auto& worker : workers_) running.emplace_back([&worker] { worker->Run(); });
        for (std::thread& thread : running) thread.join();
        ended = Clock::now();
    }
    const double took = std::chrono::duration<double>(ended - started).count();

    const std::vector<std::string> problems = soak.problems.kept();
    for (const std::string& problem : problems) ADD_FAILURE() << problem;
    EXPECT_EQ(soak.problems.count(), 0u) << "unexpected outcomes (the first " << problems.size() << " above)";

    std::size_t kept = 0;
    for (const auto& worker : workers_) kept += worker->kept().size();
    std::ostringstream summary;
    summary << "soak summary: identity " << identity_ << ", " << threads << " threads, " << took << " s; calls:";
    std::uint64_t total = 0;
    for (int kind = 0; kind < kKinds; ++kind) {
        summary << " " << kKindNames[kind] << " " << soak.tally.calls[kind].load();
        total += soak.tally.calls[kind].load();
    }
    summary << " (" << total << " in all); written " << soak.tally.written.load() << " bytes, read "
            << soak.tally.read.load() << " bytes; " << soak.tally.listings.load() << " listings of "
            << soak.tally.entries.load() << " entries, " << soak.tally.refused_listing_calls.load()
            << " listing calls refused as queued, " << soak.tally.busy_closes.load() << " closes busy; "
            << soak.tally.renamed.load() << " renamed, " << soak.tally.removed.load() << " removed, " << kept
            << " files kept; " << soak.problems.count() << " unexpected\n";
    std::printf("%s", summary.str().c_str());
    std::fflush(stdout);

    ExpectWhatWasKept();
}

// An unlink while other threads stat the same file: a stat of a file whose
// removal is under way must not make the unlink fail. Each round creates a
// file of many chunks (its removal takes a while), then unlinks it while
// three threads stat it without pause; the unlink must report success, the
// stats success or "not found", and the file must be gone afterwards.
TEST_F(MountConcurrencySoakTest, UnlinkWhileOtherThreadsStatTheFile) {
    constexpr int kRounds = 6;
    constexpr int kLookers = 3;
    const std::vector<unsigned char> data = Bytes(16 * kChunkSize + 5, 77);
    // The lookers' hosts live until the end: a late completion lands there.
    std::vector<std::unique_ptr<Host>> lookers;
    std::vector<int> unlinked;
    std::uint64_t stats = 0;
    {
        Mount mount(host_, Config());
        ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
        ASSERT_EQ(mount.MakeDir(kShared), ZOVFS_STATUS_OK);
        for (int round = 0; round < kRounds; ++round) {
            const std::string path = kShared + "/u" + std::to_string(round);
            std::uint64_t fh = 0;
            ASSERT_EQ(mount.Open(path, ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE, &fh), ZOVFS_STATUS_OK);
            EXPECT_EQ(mount.AppendAll(fh, data, 4 * kChunkSize + 1), ZOVFS_STATUS_OK);
            EXPECT_EQ(mount.Close(fh), ZOVFS_STATUS_OK);

            std::atomic<bool> stop{false};
            std::atomic<int> started{0};
            std::vector<std::thread> threads;
            std::mutex mutex;
            std::vector<int> statuses;
            for (int i = 0; i < kLookers; ++i) {
                lookers.push_back(std::make_unique<Host>());
                Host& host = *lookers.back();
                threads.emplace_back([&] {
                    ++started;
                    while (!stop) {
                        zovfs_stat_t st{};
                        const int status = host.Call("stat " + path, [&](zovfs_done_fn d, void* c) {
                            mount.Ops().stat(mount.M(), path.c_str(), &st, d, c);
                        });
                        std::lock_guard<std::mutex> hold(mutex);
                        statuses.push_back(status);
                    }
                });
            }
            const auto bound = Clock::now() + std::chrono::seconds(10);
            while (started < kLookers && Clock::now() < bound) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            unlinked.push_back(mount.Unlink(path));
            stop = true;
            for (std::thread& thread : threads) thread.join();
            for (int status : statuses) {
                EXPECT_TRUE(status == ZOVFS_STATUS_OK || status == ZOVFS_STATUS_NOT_FOUND) << Hex(status);
            }
            stats += statuses.size();
            zovfs_stat_t st{};
            EXPECT_EQ(mount.Stat(path, &st), ZOVFS_STATUS_NOT_FOUND) << path << " is gone";
        }
    }
    for (const auto& looker : lookers) looker->ExpectEachCompletedOnce();
    const auto failed = std::count_if(unlinked.begin(), unlinked.end(), [](int s) { return s != ZOVFS_STATUS_OK; });
    std::printf("unlink beside stats: %d rounds, %llu stats, %d unlinks failed\n", kRounds,
                static_cast<unsigned long long>(stats), static_cast<int>(failed));
    for (std::size_t round = 0; round < unlinked.size(); ++round) {
        EXPECT_EQ(unlinked[round], ZOVFS_STATUS_OK) << "round " << round << ": unlink of an existing file";
    }
}

}  // namespace
}  // namespace ZovSoak
