// The host interface end to end: a mount over the in-memory tree, driven
// only through the operation table that the launcher writes into the mount
// record, with every completion checked (once, on a library thread).
#include "core/network/storage/backend/rio_dir/mount_manager.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/network/storage/backend/rio_dir/mount_handler.h"
#include "core/network/storage/common/task.h"
#include "tests/core/common/sync_test_support.h"
#include "tests/support/memory_tree.h"
#include "tools/zovfs_host/completion.h"

namespace Network {
namespace Storage {
namespace Backend {
namespace {

using ZovHost::Completion;
using ZovTesting::Call;
using ZovTesting::MemoryTree;

// Shorthands for the access modes passed to open.
constexpr std::uint32_t kReadOnly = ZOVFS_ACCESS_READ_ONLY;
constexpr std::uint32_t kReadWrite = ZOVFS_ACCESS_READ_WRITE;
constexpr std::uint32_t kWriteOnly = ZOVFS_ACCESS_WRITE_ONLY;
// The host status for BackendErrorCode::NotFound.
constexpr int kNotFound = 0x2850002;
// Bytes that are not valid UTF-8. The literal is split so that 'b' is not read as part of the
// preceding hex escape.
const char kOverlongSlash[] = "a\xC0\xAF" "b";

class MountTest : public ::testing::Test {
protected:
    // The reader passed to LaunchMount ignores the parameters and hands out the tree's root, so
    // the configuration path is never read.
    void SetUp() override {
        tree_ = MemoryTree::Create();
        tree_->AddFile(u"f", "0123456789");
        tree_->AddFile(u"g", "abc");
        tree_->AddDirectory(u"d");
        params_.config_path = "unused.xml";
        ASSERT_EQ(Run([&](zovfs_done_fn done, void* ctx) {
                      LaunchMount(&params_, &mount_, done, ctx,
                                  [tree = tree_](const zovfs_params_t&, std::unique_ptr<rio_dir>& root) {
                                      root = tree->OpenRoot();
                                      return Common::Error();
                                  });
                  }),
                  0);
        // Every test then drives the mount through the operation table and the handle that
        // LaunchMount wrote into the record.
        ops_ = mount_.ops;
        m_ = mount_.handle;
    }

    void TearDown() override {
        // Tests that unmount on their own set m_ to null, so the mount is not released twice.
        if (m_ != nullptr) {
            EXPECT_EQ(Run([&](zovfs_done_fn done, void* ctx) { LaunchUnmount(&mount_, done, ctx); }), 0)
                << "every test closes what it opened";
        }
        // Checked after the unmount, so that completions arriving during it are judged too.
        for (const Completion& completion : completions_) {
            EXPECT_TRUE(completion.WellBehaved()) << "done exactly once, on a library thread";
        }
    }

    // Starts an operation and waits (bounded) for its completion.
    int Run(const std::function<void(zovfs_done_fn, void*)>& start) {
        // A deque keeps references to its elements valid when more are added, so a Completion&
        // returned earlier still refers to the same object.
        completions_.emplace_back();
        Completion& completion = completions_.back();
        start(Completion::Done, &completion);
        EXPECT_TRUE(completion.Wait()) << "no completion";
        return completion.status();
    }

    // Starts an operation without waiting.
    Completion& Start(const std::function<void(zovfs_done_fn, void*)>& start) {
        completions_.emplace_back();
        Completion& completion = completions_.back();
        start(Completion::Done, &completion);
        return completion;
    }

    int Open(const char* path, std::uint32_t flags, std::uint64_t* fh) {
        // The lambdas capture by reference. This only works because Run waits for the completion
        // before its arguments go out of scope.
        return Run([&](zovfs_done_fn d, void* c) { ops_->open(m_, path, flags, fh, d, c); });
    }
    int Close(std::uint64_t fh) {
        return Run([&](zovfs_done_fn d, void* c) { ops_->close(m_, fh, d, c); });
    }
    int Read(std::uint64_t fh, char* buf, std::uint64_t size, std::uint64_t offset, std::uint64_t* done) {
        return Run([&](zovfs_done_fn d, void* c) { ops_->read(m_, fh, buf, size, offset, done, d, c); });
    }
    int Append(std::uint64_t fh, const std::string& data, zovfs_append_status_t* status) {
        return Run([&](zovfs_done_fn d, void* c) {
            ops_->append(m_, fh, data.data(), data.size(), 0, status, d, c);
        });
    }
    int StatPath(const char* path, zovfs_stat_t* st) {
        return Run([&](zovfs_done_fn d, void* c) { ops_->stat(m_, path, st, d, c); });
    }
    int FStat(std::uint64_t fh, zovfs_stat_t* st) {
        return Run([&](zovfs_done_fn d, void* c) { ops_->fstat(m_, fh, st, d, c); });
    }
    // Takes a pointer to one of the table's function-pointer fields, so mkdir, rmdir and unlink
    // can share one helper.
    int Path(void (*zovfs_ops_t::*entry)(void*, const char*, zovfs_done_fn, void*), const char* path) {
        return Run([&](zovfs_done_fn d, void* c) { (ops_->*entry)(m_, path, d, c); });
    }
    int Pair(void (*zovfs_ops_t::*entry)(void*, const char*, const char*, zovfs_done_fn, void*),
             const char* src, const char* dst) {
        return Run([&](zovfs_done_fn d, void* c) { (ops_->*entry)(m_, src, dst, d, c); });
    }
    int OpenDir(const char* path, std::uint64_t* dh) {
        return Run([&](zovfs_done_fn d, void* c) { ops_->opendir(m_, path, dh, d, c); });
    }
    int CloseDir(std::uint64_t dh) {
        return Run([&](zovfs_done_fn d, void* c) { ops_->closedir(m_, dh, d, c); });
    }
    int Swap(std::uint64_t fh1, std::uint64_t fh2) {
        return Run([&](zovfs_done_fn d, void* c) { ops_->swap(m_, fh1, fh2, d, c); });
    }

    std::shared_ptr<MemoryTree> tree_;
    zovfs_params_t params_{};
    zovfs_mount_t mount_{};
    const zovfs_ops_t* ops_ = nullptr;
    void* m_ = nullptr;
    // Holds every completion started by the test, so TearDown can check each of them.
    std::deque<Completion> completions_;
};

TEST_F(MountTest, MountRecordHoldsTheTable) {
    EXPECT_NE(m_, nullptr);
    // The 184 bytes hold 23 entries of 8 bytes each. The loop below reads the table as that many
    // pointers and requires each to be set and distinct.
    EXPECT_EQ(mount_.ops_size, 184u);
    EXPECT_EQ(ops_, &OperationTable());
    const auto* entries = reinterpret_cast<void* const*>(ops_);
    for (int i = 0; i < 23; ++i) {
        EXPECT_NE(entries[i], nullptr) << i;
        for (int k = 0; k < i; ++k) EXPECT_NE(entries[i], entries[k]) << i << " " << k;
    }
}

TEST_F(MountTest, FileOperationsThroughTheTable) {
    std::uint64_t fh = 0;
    ASSERT_EQ(Open("f", kReadWrite, &fh), 0);
    EXPECT_NE(fh, 0u);
    char buffer[16] = {};
    std::uint64_t count = 0;
    // A 4-byte read at offset 2 of "0123456789" gives "2345".
    EXPECT_EQ(Read(fh, buffer, 4, 2, &count), 0);
    EXPECT_EQ(std::string(buffer, count), "2345");
    EXPECT_EQ(Run([&](zovfs_done_fn d, void* c) { ops_->write(m_, fh, "XY", 2, 10, &count, d, c); }), 0);
    zovfs_append_status_t appended{};
    EXPECT_EQ(Append(fh, "tail", &appended), 0);
    EXPECT_EQ(appended.written, 4u);
    // Nothing has been flushed yet, so the committed size is still the original 10 bytes.
    EXPECT_EQ(appended.committed_size, 10u);
    EXPECT_EQ(tree_->Data(u"f"), "0123456789XYtail");
    std::uint64_t padded = 9;
    // Pad's 0x4000e from the file reaches the host as 0x2850012, BackendErrorCode::NotSupported.
    EXPECT_EQ(Run([&](zovfs_done_fn d, void* c) { ops_->pad(m_, fh, &padded, d, c); }), 0x2850012);
    EXPECT_EQ(padded, 0u);
    EXPECT_EQ(Run([&](zovfs_done_fn d, void* c) { ops_->sync(m_, fh, d, c); }), 0);
    // Sync flushes all 16 bytes: the original 10, "XY" and "tail".
    EXPECT_EQ(tree_->FlushedSize(u"f"), 16u);
    EXPECT_EQ(Run([&](zovfs_done_fn d, void* c) { ops_->truncate(m_, fh, 5, d, c); }), 0);
    EXPECT_EQ(tree_->Data(u"f"), "01234");
    EXPECT_EQ(Run([&](zovfs_done_fn d, void* c) { ops_->lock(m_, fh, ZOVFS_LOCK_EXCLUSIVE, d, c); }), 0);
    // An unknown lock level reaches the host unchanged as 0x4001f.
    EXPECT_EQ(Run([&](zovfs_done_fn d, void* c) { ops_->lock(m_, fh, 3, d, c); }), 0x4001f);
    const std::uint64_t ranges[] = {0, 2};
    EXPECT_EQ(Run([&](zovfs_done_fn d, void* c) { ops_->sparse(m_, fh, ranges, 2, d, c); }), 0);
    EXPECT_EQ(tree_->SparseRanges(u"f").size(), 1u);
    tree_->SetAllocationAnswer({1, 4, {1, 2, 3, 4, 5}, 20});
    std::uint64_t entries[4] = {};
    zovfs_alloc_status_t alloc{0, entries, 4, 0, 0};
    EXPECT_EQ(Run([&](zovfs_done_fn d, void* c) { ops_->get_alloc_info(m_, fh, &alloc, d, c); }), 0);
    EXPECT_EQ(alloc.unit, 16u);
    // The five counts of unit 4 merge into units of 16: 1+2+3+4 and 5, which makes 2 entries.
    EXPECT_EQ(alloc.count, 2u);
    EXPECT_EQ(Close(fh), 0);
}

TEST_F(MountTest, PathOperationsThroughTheTable) {
    // A second mkdir of the same name answers AlreadyExists. A second rmdir or unlink of a removed
    // name answers NotFound.
    EXPECT_EQ(Path(&zovfs_ops_t::mkdir, "d/sub"), 0);
    EXPECT_TRUE(tree_->Exists(u"d/sub"));
    EXPECT_EQ(Path(&zovfs_ops_t::mkdir, "d/sub"), 0x2850011) << "already exists";
    EXPECT_EQ(Path(&zovfs_ops_t::rmdir, "d/sub"), 0);
    EXPECT_EQ(Path(&zovfs_ops_t::rmdir, "d/sub"), kNotFound);
    EXPECT_EQ(Path(&zovfs_ops_t::unlink, "g"), 0);
    EXPECT_EQ(Path(&zovfs_ops_t::unlink, "g"), kNotFound);
    EXPECT_EQ(Pair(&zovfs_ops_t::rename, "f", "d/f2"), 0);
    EXPECT_EQ(tree_->Data(u"d/f2"), "0123456789");
    // clone is refused with NotSupported.
    EXPECT_EQ(Pair(&zovfs_ops_t::clone, "d/f2", "x"), 0x2850012);

    zovfs_stat_t st;
    // Filled with 0xAB so any byte stat does not write shows up, including the reserved ones
    // checked below.
    std::memset(&st, 0xAB, sizeof(st));
    ASSERT_EQ(StatPath("d/f2", &st), 0);
    EXPECT_EQ(st.size, 10u);
    EXPECT_EQ(st.blksize, 4096u);
    EXPECT_EQ(st.mtime, 1700000000000u);
    EXPECT_NE(st.ino, 0u);
    for (std::size_t i = 0; i < sizeof(st.reserved); ++i) ASSERT_EQ(st.reserved[i], 0) << i;

    std::memset(&st, 0xAB, sizeof(st));
    EXPECT_EQ(StatPath("missing", &st), kNotFound);
    const zovfs_stat_t zero{};
    // A failed stat clears the whole structure, not just the fields it would have filled.
    EXPECT_EQ(std::memcmp(&st, &zero, sizeof(st)), 0) << "a failed stat leaves 192 zero bytes";
}

TEST_F(MountTest, SafeRenameNeverOverwrites) {
    // The destination g exists, so the safe rename refuses it and leaves both files as they were.
    EXPECT_EQ(Pair(&zovfs_ops_t::rename_safe, "f", "g"), 0x2850011);
    EXPECT_EQ(tree_->Data(u"f"), "0123456789");
    EXPECT_EQ(tree_->Data(u"g"), "abc");
    EXPECT_EQ(Pair(&zovfs_ops_t::rename_safe, "f", "h"), 0);
    EXPECT_TRUE(tree_->Exists(u"h"));
    // A destination that cannot be looked up is not overwritten either.
    tree_->FailLookup(u"g", 0x28001f7);
    EXPECT_EQ(Pair(&zovfs_ops_t::rename_safe, "h", "g"), 0x28001f7);
    // A code of 0 ends the injected lookup failure.
    tree_->FailLookup(u"g", 0);
    EXPECT_TRUE(tree_->Exists(u"h"));
    EXPECT_EQ(tree_->Data(u"g"), "abc");
}

TEST_F(MountTest, DirectoryListingThroughTheTable) {
    tree_->AddFile(u"d/one", "1");
    std::uint64_t dh = 0;
    ASSERT_EQ(OpenDir("d", &dh), 0);
    std::vector<std::uint8_t> buffer(ZOVFS_READDIR_MIN_BUFFER);
    zovfs_readdir_status_t listing{buffer.data(), buffer.size()};
    EXPECT_EQ(Run([&](zovfs_done_fn d, void* c) { ops_->readdir(m_, dh, &listing, d, c); }), 0);
    // One record for "one" (11 + 4 bytes) plus the 10-byte end record comes to 25.
    EXPECT_EQ(listing.size, 11u + 4 + 10);
    zovfs_stat_t st{};
    EXPECT_EQ(FStat(dh, &st), 0) << "stat of a directory handle";
    // close refuses a directory handle with 0x4001f, and the handle stays open until closedir.
    EXPECT_EQ(Close(dh), 0x4001f) << "a directory is closed with closedir";
    EXPECT_EQ(CloseDir(dh), 0);
    // opendir on a file, and on a path that is not UTF-8, both answer NotFound.
    EXPECT_EQ(OpenDir("f", &dh), kNotFound);
    EXPECT_EQ(OpenDir(kOverlongSlash, &dh), kNotFound);
}

TEST_F(MountTest, UnmountWithAnOpenFileIsRefusedAndTheMountGoesOn) {
    std::uint64_t fh = 0;
    ASSERT_EQ(Open("f", kReadOnly, &fh), 0);
    // Unmounting while a file is open is refused with HandlesOpen (0x2850004).
    EXPECT_EQ(Run([&](zovfs_done_fn d, void* c) { LaunchUnmount(&mount_, d, c); }), 0x2850004);
    char buffer[4];
    std::uint64_t count = 0;
    EXPECT_EQ(Read(fh, buffer, 4, 0, &count), 0) << "the mount stays usable";
    // closedir refuses a file handle with 0x4001f, just as close refuses a directory handle.
    EXPECT_EQ(Run([&](zovfs_done_fn d, void* c) { ops_->closedir(m_, fh, d, c); }), 0x4001f)
        << "a file is closed with close";
    EXPECT_EQ(Close(fh), 0);
    EXPECT_EQ(Run([&](zovfs_done_fn d, void* c) { LaunchUnmount(&mount_, d, c); }), 0);
    // Already unmounted here, so TearDown must not unmount again.
    m_ = nullptr;
}

TEST_F(MountTest, CloseWhileATaskHoldsTheFileIsBusy) {
    std::uint64_t fh = 0;
    ASSERT_EQ(Open("f", kReadWrite, &fh), 0);
    zovfs_append_status_t appended{};
    ASSERT_EQ(Append(fh, "tail", &appended), 0);
    ASSERT_EQ(tree_->FlushedSize(u"f"), 10u) << "unflushed data";
    // Holds every read at the tree until the gate opens. The first read is held inside the file,
    // and the second waits behind it.
    auto gate = tree_->Hold(Call::Read);
    char first[4];
    char second[4];
    std::uint64_t count1 = 0;
    std::uint64_t count2 = 0;
    Completion& running = Start([&](zovfs_done_fn d, void* c) { ops_->read(m_, fh, first, 4, 0, &count1, d, c); });
    // Offset 10 is where the unflushed "tail" starts.
    Completion& queued = Start([&](zovfs_done_fn d, void* c) { ops_->read(m_, fh, second, 4, 10, &count2, d, c); });
    ASSERT_TRUE(gate->WaitForArrivals(1));
    // The close's sync must not run inside the file while the read is there:
    // it answers busy at once and flushes nothing.
    tree_->FailNext(Call::Flush, 0x40003);
    // The close answers HandleBusy at once. Its sync would have met the armed flush failure, so
    // nothing was flushed.
    EXPECT_EQ(Close(fh), 0x2850003) << "a read is running";
    EXPECT_EQ(tree_->FlushCount(u"f"), 0) << "no flush under a running read";
    gate->Open();
    ASSERT_TRUE(running.Wait());
    ASSERT_TRUE(queued.Wait());
    EXPECT_EQ(running.status(), 0) << "the read keeps its own result";
    EXPECT_EQ(queued.status(), 0);
    EXPECT_EQ(std::string(second, count2), "tail");
    // The flush failure was still pending and comes with this close. The close completes anyway,
    // and no file stays open.
    EXPECT_EQ(Close(fh), 0x40003) << "the failure injected for the flush comes with the close that flushes";
    EXPECT_EQ(tree_->OpenFiles(), 0) << "and the handle is closed";
}

TEST_F(MountTest, CloseWhileATaskIsQueuedIsBusy) {
    std::uint64_t fh = 0;
    ASSERT_EQ(Open("f", kReadWrite, &fh), 0);
    zovfs_append_status_t appended{};
    ASSERT_EQ(Append(fh, "tail", &appended), 0);
    // An fstat task holds the file while it looks the path up: it is not
    // inside the file, so the close's sync runs, and the pop finds it busy.
    auto gate = tree_->Hold(Call::GetIterator);
    zovfs_stat_t st{};
    Completion& stat = Start([&](zovfs_done_fn d, void* c) { ops_->fstat(m_, fh, &st, d, c); });
    ASSERT_TRUE(gate->WaitForArrivals(1));
    zovfs_stat_t queued_st{};
    Completion& queued = Start([&](zovfs_done_fn d, void* c) { ops_->fstat(m_, fh, &queued_st, d, c); });
    // Asked of the handler itself, to see where the refusal was raised.
    const Common::Error busy = static_cast<MountHandler*>(m_)->Close(fh);
    EXPECT_EQ(busy.Code(), 0x2850003u);
    EXPECT_STREQ(busy.Location().function, "PopFileObject");
    EXPECT_EQ(busy.Location().line, 489u);
    // The sync wrote 10 + 4 = 14 bytes before PopFileObject saw the queued tasks and refused.
    EXPECT_EQ(tree_->FlushedSize(u"f"), 14u) << "the sync ran before the pop refused";
    gate->Open();
    ASSERT_TRUE(stat.Wait());
    ASSERT_TRUE(queued.Wait());
    EXPECT_EQ(stat.status(), 0);
    EXPECT_EQ(queued.status(), 0);
    // The queued fstat sees the 14 bytes the refused close had synced.
    EXPECT_EQ(queued_st.size, 14u);
    EXPECT_EQ(Close(fh), 0) << "closing again after the tasks completed";
}

// Closes the handle from inside the completion of its last task (a read,
// or an fstat of a directory), and lets the entry that started that task
// return to the host only once the close has completed: anything the entry
// still held would make the close busy.
struct CloseFromCompletion {
    const zovfs_ops_t* ops;
    void* mount;
    std::uint64_t handle;
    bool directory;
    Completion task;
    Completion close;

    // Issues the close before reporting the task's completion. At that point the task has finished
    // its work but its entry may still be returning.
    static void Done(void* ctx, int status) {
        auto* self = static_cast<CloseFromCompletion*>(ctx);
        if (self->directory) {
            self->ops->closedir(self->mount, self->handle, Completion::Done, &self->close);
        } else {
            self->ops->close(self->mount, self->handle, Completion::Done, &self->close);
        }
        Completion::Done(&self->task, status);
    }
};

// The hook runs on a library thread, so the chain pointer is atomic to be visible there.
std::atomic<CloseFromCompletion*> g_held_chain{nullptr};

// With no chain set, the hook returns at once. With one, it waits up to 10 seconds for the close
// to complete.
void HoldEntryUntilTheCloseCompleted() {
    if (CloseFromCompletion* chain = g_held_chain.load()) chain->close.Wait(std::chrono::seconds(10));
}

// Sets the chain before installing the hook and removes the hook before clearing the chain. Its
// destructor guarantees that no later test runs with the hook installed.
class EntryHookScope {
public:
    explicit EntryHookScope(CloseFromCompletion* chain) {
        g_held_chain = chain;
        internal::SetEntryReturningHook(HoldEntryUntilTheCloseCompleted);
    }
    ~EntryHookScope() {
        internal::SetEntryReturningHook(nullptr);
        g_held_chain = nullptr;
    }
};

TEST_F(MountTest, CloseFromTheLastCompletionIsNotBusy) {
    std::uint64_t fh = 0;
    ASSERT_EQ(Open("f", kReadOnly, &fh), 0);
    CloseFromCompletion chain{ops_, m_, fh, false, {}, {}};
    char byte;
    std::uint64_t count = 0;
    {
        EntryHookScope hook(&chain);
        // CloseFromCompletion::Done replaces the usual completion, so the close starts from inside
        // the read's completion.
        ops_->read(m_, fh, &byte, 1, 0, &count, CloseFromCompletion::Done, &chain);
    }
    ASSERT_TRUE(chain.task.Wait());
    ASSERT_TRUE(chain.close.Wait());
    EXPECT_EQ(chain.close.status(), 0);
    EXPECT_TRUE(chain.task.WellBehaved());
    EXPECT_TRUE(chain.close.WellBehaved());
    // If the close was refused, the handle is closed again so the unmount in TearDown does not
    // fail on it.
    if (chain.close.status() != 0) {
        EXPECT_EQ(Close(fh), 0);
    }
}

TEST_F(MountTest, CloseDirFromTheCompletionOfItsStatIsNotBusy) {
    std::uint64_t dh = 0;
    ASSERT_EQ(OpenDir("d", &dh), 0);
    CloseFromCompletion chain{ops_, m_, dh, true, {}, {}};
    zovfs_stat_t st{};
    {
        EntryHookScope hook(&chain);
        ops_->fstat(m_, dh, &st, CloseFromCompletion::Done, &chain);
    }
    ASSERT_TRUE(chain.task.Wait());
    ASSERT_TRUE(chain.close.Wait());
    EXPECT_EQ(chain.task.status(), 0);
    EXPECT_EQ(chain.close.status(), 0);
    EXPECT_TRUE(chain.close.WellBehaved());
    if (chain.close.status() != 0) {
        EXPECT_EQ(CloseDir(dh), 0);
    }
}

TEST_F(MountTest, ASlowReleaseHoldsNoOtherHandle) {
    std::uint64_t closing = 0;
    std::uint64_t other = 0;
    ASSERT_EQ(Open("f", kReadOnly, &closing), 0);
    ASSERT_EQ(Open("g", kReadOnly, &other), 0);
    // Holds the release of a closed file inside the tree.
    auto release = tree_->Hold(Call::Release);
    Completion& close = Start([&](zovfs_done_fn d, void* c) { ops_->close(m_, closing, d, c); });
    ASSERT_TRUE(release->WaitForArrivals(1)) << "the closed file is being released";

    // The host's entry for another handle looks that handle up and returns.
    char byte = 0;
    std::uint64_t count = 0;
    std::atomic<bool> returned{false};
    // The lambda runs on the test thread. It calls the host's entry from another thread and opens
    // the release gate only after that entry has returned.
    Completion& read = Start([&](zovfs_done_fn d, void* c) {
        std::thread host([&] {
            ops_->read(m_, other, &byte, 1, 0, &count, d, c);
            returned = true;
        });
        // If the entry waited for the held release, this times out after 5 seconds and the test
        // fails.
        EXPECT_TRUE(Common::Testing::WaitUntil([&] { return returned.load(); }, std::chrono::seconds(5)))
            << "the entry waited for another handle's release";
        release->Open();
        host.join();
    });
    ASSERT_TRUE(close.Wait());
    ASSERT_TRUE(read.Wait());
    EXPECT_EQ(close.status(), 0);
    EXPECT_EQ(read.status(), 0);
    // The read completes normally and gets 'a', the first byte of g.
    EXPECT_EQ(byte, 'a');
    EXPECT_EQ(Close(other), 0);
}

TEST_F(MountTest, FullDirectoryQueueAndUnknownHandles) {
    tree_->AddFile(u"d/a", "");
    tree_->AddFile(u"d/b", "");
    std::uint64_t dh = 0;
    ASSERT_EQ(OpenDir("d", &dh), 0);
    // Holds the listing at the iterator's next step, so the directory's first readdir stays inside
    // it.
    auto gate = tree_->Hold(Call::Next);
    std::vector<std::uint8_t> buffer1(ZOVFS_READDIR_MIN_BUFFER);
    std::vector<std::uint8_t> buffer2(ZOVFS_READDIR_MIN_BUFFER);
    zovfs_readdir_status_t first{buffer1.data(), buffer1.size()};
    zovfs_readdir_status_t second{buffer2.data(), buffer2.size()};
    Completion& listing = Start([&](zovfs_done_fn d, void* c) { ops_->readdir(m_, dh, &first, d, c); });
    ASSERT_TRUE(gate->WaitForArrivals(1));
    // A second readdir on the same handle is refused with QueueFull (0x2850006) while the first is
    // running.
    EXPECT_EQ(Run([&](zovfs_done_fn d, void* c) { ops_->readdir(m_, dh, &second, d, c); }), 0x2850006);
    EXPECT_EQ(CloseDir(dh), 0x2850003) << "a listing holds the directory";
    gate->Open();
    ASSERT_TRUE(listing.Wait());
    EXPECT_EQ(listing.status(), 0);
    EXPECT_EQ(CloseDir(dh), 0);

    char byte;
    std::uint64_t count;
    // Handles never given out answer 0x40025 on read, close, fstat and swap alike.
    EXPECT_EQ(Read(0x1234, &byte, 1, 0, &count), 0x40025);
    EXPECT_EQ(Close(0x1234), 0x40025);
    zovfs_stat_t st{};
    EXPECT_EQ(FStat(0x1234, &st), 0x40025);
    EXPECT_EQ(Swap(0x1234, 0x5678), 0x40025);
}

TEST_F(MountTest, FileStatIncludesDataNotYetFlushed) {
    std::uint64_t fh = 0;
    ASSERT_EQ(Open("f", kReadWrite, &fh), 0);
    zovfs_append_status_t appended{};
    ASSERT_EQ(Append(fh, std::string(100, 'x'), &appended), 0);
    zovfs_stat_t by_path{};
    ASSERT_EQ(StatPath("f", &by_path), 0);
    // The 100 appended bytes are not flushed, so a stat by path still sees 10 bytes while fstat
    // through the handle sees 110.
    EXPECT_EQ(by_path.size, 10u) << "the listing knows the flushed size only";
    zovfs_stat_t by_handle{};
    ASSERT_EQ(FStat(fh, &by_handle), 0);
    EXPECT_EQ(by_handle.size, 110u);
    EXPECT_EQ(by_handle.ino, by_path.ino);
    EXPECT_EQ(Close(fh), 0);
    // Closing the handle syncs it, so the tree then holds all 110 bytes.
    EXPECT_EQ(tree_->FlushedSize(u"f"), 110u) << "close syncs";
}

TEST_F(MountTest, RenamesAreRefusedWhileEitherNameIsOpen) {
    std::uint64_t fh = 0;
    ASSERT_EQ(Open("g", kReadOnly, &fh), 0);
    // PathInUse (0x2850008) is returned whether the open name is the source or the destination,
    // for both rename and rename_safe.
    EXPECT_EQ(Pair(&zovfs_ops_t::rename, "g", "h"), 0x2850008);
    EXPECT_EQ(Pair(&zovfs_ops_t::rename, "f", "g"), 0x2850008);
    EXPECT_EQ(Pair(&zovfs_ops_t::rename_safe, "f", "g"), 0x2850008);
    EXPECT_EQ(Pair(&zovfs_ops_t::rename_safe, "g", "h"), 0x2850008);
    EXPECT_EQ(Close(fh), 0);
    EXPECT_EQ(Pair(&zovfs_ops_t::rename, "g", "h"), 0);
}

TEST_F(MountTest, OpenFlagRules) {
    struct Case {
        const char* name;
        const char* path;
        std::uint32_t flags;
        int status;
        // Null means the path must not exist after the case has run.
        const char* content_after;  // of the path, null: missing
    };
    const Case kCases[] = {
        {"no access bits", "f", 0, 0x4001f, "0123456789"},
        {"exclusive without create", "f", 0x41, 0x4001f, "0123456789"},
        {"missing, read-only", "new", kReadOnly, kNotFound, nullptr},
        {"exclusive create of an existing file", "f", 0x51, 0x2850011, "0123456789"},
        {"create anew, read-only, existing", "f", 0x21, 0x4000c, "0123456789"},
        {"create anew without create, missing", "new", 0x21, kNotFound, nullptr},
        {"create and create anew, missing", "new", 0x31, 0, ""},
        {"create, existing: kept", "f", 0x12, 0, "0123456789"},
        {"create anew, existing: emptied", "f", 0x22, 0, ""},
        {"exclusive create, missing", "new", 0x53, 0, ""},
        {"append mode is asked and its refusal ignored", "f", 0x82, 0, "0123456789"},
        {"write-only", "f", kWriteOnly, 0, "0123456789"},
        {"not UTF-8", kOverlongSlash, 0x12, 0x40007, nullptr},
        {"exclusive create, not UTF-8", kOverlongSlash, 0x52, 0x40007, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case restores f and removes "new" first, so every case starts from the same tree.
        tree_->AddFile(u"f", "0123456789");
        if (tree_->Exists(u"new")) Path(&zovfs_ops_t::unlink, "new");
        std::uint64_t fh = 0;
        EXPECT_EQ(Open(c.path, c.flags, &fh), c.status);
        if (c.status == 0) {
            EXPECT_EQ(Close(fh), 0);
        }
        // Each byte is widened to one char16_t. This gives the path's name in the tree for ASCII,
        // and for the non-UTF-8 bytes it checks that nothing by that spelling exists.
        const std::u16string path(c.path, c.path + std::strlen(c.path));
        if (c.content_after == nullptr) {
            EXPECT_FALSE(tree_->Exists(path));
        } else {
            EXPECT_EQ(tree_->Data(path), c.content_after);
        }
    }
}

TEST_F(MountTest, ByteRangeFlagAndAppendModeFailure) {
    std::uint64_t fh = 0;
    ASSERT_EQ(Open("f", kReadOnly | ZOVFS_OPEN_LOCK_RANGES, &fh), 0);
    // The byte-range lock flag given to open reaches the tree, and it is absent when the flag is
    // not given.
    EXPECT_TRUE(tree_->LastLockRanges());
    EXPECT_EQ(Close(fh), 0);
    ASSERT_EQ(Open("f", kReadOnly, &fh), 0);
    EXPECT_FALSE(tree_->LastLockRanges());
    EXPECT_EQ(Close(fh), 0);
    // The append-mode request failing otherwise than "not supported" fails
    // the open, and no file stays open.
    tree_->FailNext(Call::FileIoctl, 0x40003);
    EXPECT_EQ(Open("f", kReadWrite | ZOVFS_OPEN_APPEND, &fh), 0x40003);
    // The open fails with that code, and the file it had opened is closed again.
    EXPECT_EQ(tree_->OpenFiles(), 0);
}

TEST_F(MountTest, OnlyNotFoundMeansMissingBeforeAnOpen) {
    // Only the look-up fails (the store answered 503); a create that went
    // ahead would succeed and empty the file.
    for (std::uint32_t flags : {kReadWrite | ZOVFS_OPEN_CREATE,
                                kReadWrite | ZOVFS_OPEN_CREATE | ZOVFS_OPEN_EXCLUSIVE}) {
        // Fails only the look-up. Treating that as a missing file would let the create go ahead
        // and empty f.
        tree_->FailNext(Call::GetIterator, 0x28001f7);
        std::uint64_t fh = 0;
        EXPECT_EQ(Open("f", flags, &fh), 0x28001f7) << flags;
        EXPECT_EQ(tree_->Data(u"f"), "0123456789") << "nothing emptied, flags " << flags;
        EXPECT_EQ(tree_->OpenFiles(), 0);
    }
}

// Each operation rejects a path that is not UTF-8 with its own code. Stat answers NotFound.
TEST_F(MountTest, PathsThatAreNotUtf8AreRefusedWithTheOperationsCode) {
    zovfs_stat_t st{};
    EXPECT_EQ(StatPath(kOverlongSlash, &st), kNotFound);
    EXPECT_EQ(Path(&zovfs_ops_t::mkdir, kOverlongSlash), 0x4000a);
    EXPECT_EQ(Path(&zovfs_ops_t::unlink, kOverlongSlash), 0x40008);
    EXPECT_EQ(Path(&zovfs_ops_t::rmdir, kOverlongSlash), 0x40008);
    EXPECT_EQ(Pair(&zovfs_ops_t::rename, kOverlongSlash, "x"), 0x40009);
    EXPECT_EQ(Pair(&zovfs_ops_t::rename, "f", kOverlongSlash), 0x40009);
    EXPECT_EQ(Pair(&zovfs_ops_t::rename_safe, "f", kOverlongSlash), 0x40009);
    // A null path is rejected the same way as a malformed one.
    EXPECT_EQ(Path(&zovfs_ops_t::unlink, nullptr), 0x40008) << "no path at all";
    EXPECT_EQ(tree_->Data(u"f"), "0123456789");
}

TEST_F(MountTest, SwapCopiesAndExchangesThePaths) {
    std::uint64_t fh1 = 0;
    std::uint64_t fh2 = 0;
    ASSERT_EQ(Open("f", kReadWrite, &fh1), 0);
    ASSERT_EQ(Open("g", kReadWrite, &fh2), 0);
    // Swap writes a trace to stderr. Capturing it keeps the output quiet, and here the text is
    // also compared exactly.
    testing::internal::CaptureStderr();
    const int status = Swap(fh1, fh2);
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lines, "dadod_iriz(src = 'f', dst = 'g')\nnrBytes = 10\n");
    // The source's contents are copied to the destination's path.
    EXPECT_EQ(tree_->Data(u"g"), "0123456789");
    zovfs_stat_t st1{};
    zovfs_stat_t st2{};
    zovfs_stat_t at_g{};
    ASSERT_EQ(FStat(fh1, &st1), 0);
    ASSERT_EQ(FStat(fh2, &st2), 0);
    ASSERT_EQ(StatPath("g", &at_g), 0);
    // After the swap, fh1 refers to the file at g and fh2 does not.
    EXPECT_EQ(st1.ino, at_g.ino) << "fh1 now names the file at g";
    EXPECT_NE(st2.ino, at_g.ino);
    EXPECT_EQ(Close(fh1), 0);
    EXPECT_EQ(Close(fh2), 0);
}

TEST_F(MountTest, SwapRefusals) {
    std::uint64_t fh1 = 0;
    std::uint64_t fh2 = 0;
    std::uint64_t again = 0;
    std::uint64_t dh = 0;
    ASSERT_EQ(Open("f", kReadWrite, &fh1), 0);
    ASSERT_EQ(Open("g", kReadWrite, &fh2), 0);
    ASSERT_EQ(Open("f", kReadOnly, &again), 0);
    ASSERT_EQ(OpenDir("d", &dh), 0);
    // A swap needs two different paths, and directory handles are refused on either side, all with
    // 0x4001f.
    EXPECT_EQ(Swap(fh1, fh1), 0x4001f) << "the same path";
    EXPECT_EQ(Swap(fh1, again), 0x4001f) << "the same path through two handles";
    EXPECT_EQ(Swap(fh1, dh), 0x4001f);
    EXPECT_EQ(Swap(dh, fh1), 0x4001f);

    // A failed read of the source leaves the destination untouched.
    tree_->FailNext(Call::Read, 0x40001);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Swap(fh1, fh2), 0x40001);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(tree_->Data(u"g"), "abc");
    // A failed flush of the destination's copy (after the syncs of both
    // handles) is the result; no paths change.
    tree_->FailNext(Call::Flush, 0x40003, 1, 2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Swap(fh1, fh2), 0x40003);
    testing::internal::GetCapturedStderr();
    zovfs_stat_t st{};
    zovfs_stat_t at_f{};
    ASSERT_EQ(FStat(fh1, &st), 0);
    ASSERT_EQ(StatPath("f", &at_f), 0);
    // The failed copy leaves the handle naming the same path as before.
    EXPECT_EQ(st.ino, at_f.ino) << "fh1 still names f";

    // Busy while a task of either handle runs.
    auto gate = tree_->Hold(Call::Read);
    char byte;
    std::uint64_t count;
    Completion& reading = Start([&](zovfs_done_fn d, void* c) { ops_->read(m_, fh2, &byte, 1, 0, &count, d, c); });
    ASSERT_TRUE(gate->WaitForArrivals(1));
    // While a read of fh2 is held inside the file, the swap answers HandleBusy.
    EXPECT_EQ(Swap(fh1, fh2), 0x2850003);
    gate->Open();
    ASSERT_TRUE(reading.Wait());

    EXPECT_EQ(CloseDir(dh), 0);
    EXPECT_EQ(Close(fh2), 0);
    EXPECT_EQ(Close(fh1), 0);
    EXPECT_EQ(Close(again), 0);
}

// Before anything is copied, each handle's file is synced; a sync that
// fails is the result, and then nothing is copied and no paths change.
TEST_F(MountTest, SwapFailsWithAFailedSyncAndCopiesNothing) {
    struct Case {
        const char* name;
        int skip;  // flushes that pass before the failing one
        int source_flushes;
    };
    // skip is the number of flushes that pass before the failing one. Only a successful flush
    // counts, so the destination's failed sync leaves g's count unchanged.
    const Case kCases[] = {{"the source's sync fails", 0, 0}, {"the destination's sync fails", 1, 1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case re-adds both files and opens new handles, which it closes at the end.
        tree_->AddFile(u"f", "0123456789");
        tree_->AddFile(u"g", "abc");
        std::uint64_t fh1 = 0;
        std::uint64_t fh2 = 0;
        ASSERT_EQ(Open("f", kReadWrite, &fh1), 0);
        ASSERT_EQ(Open("g", kReadWrite, &fh2), 0);
        const int flushes_of_f = tree_->FlushCount(u"f");
        const int flushes_of_g = tree_->FlushCount(u"g");
        tree_->FailNext(Call::Flush, 0x40003, 1, c.skip);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Swap(fh1, fh2), 0x40003);
        testing::internal::GetCapturedStderr();
        // Counted relative to the counts before the swap, because the opens and earlier cases may
        // have flushed too.
        EXPECT_EQ(tree_->FlushCount(u"f") - flushes_of_f, c.source_flushes);
        EXPECT_EQ(tree_->FlushCount(u"g") - flushes_of_g, 0) << "no destination sync, no copy";
        EXPECT_EQ(tree_->Data(u"g"), "abc") << "nothing copied";
        zovfs_stat_t st{};
        zovfs_stat_t at_f{};
        ASSERT_EQ(FStat(fh1, &st), 0);
        ASSERT_EQ(StatPath("f", &at_f), 0);
        EXPECT_EQ(st.ino, at_f.ino) << "fh1 still names f";
        EXPECT_EQ(Close(fh1), 0);
        EXPECT_EQ(Close(fh2), 0);
    }
}

// A task that enters a file after the swap's busy test makes the swap's
// sync of that file answer busy at once, as a close's does, instead of
// waiting for the task: the source's sync is held at a gate while a read
// enters the destination's file, and the swap completes while that read is
// still held.
TEST_F(MountTest, SwapAnswersBusyWhenATaskEntersAfterItsBusyTest) {
    std::uint64_t fh1 = 0;
    std::uint64_t fh2 = 0;
    ASSERT_EQ(Open("f", kReadWrite, &fh1), 0);
    ASSERT_EQ(Open("g", kReadWrite, &fh2), 0);
    auto sync_gate = tree_->Hold(Call::Flush);
    testing::internal::CaptureStderr();
    Completion& swap = Start([&](zovfs_done_fn d, void* c) { ops_->swap(m_, fh1, fh2, d, c); });
    // The swap is held in its first sync, the source's, after it has passed its busy test.
    ASSERT_TRUE(sync_gate->WaitForArrivals(1)) << "the source is synced";
    auto read_gate = tree_->Hold(Call::Read);
    char byte = 0;
    std::uint64_t count = 0;
    Completion& reading = Start([&](zovfs_done_fn d, void* c) { ops_->read(m_, fh2, &byte, 1, 0, &count, d, c); });
    ASSERT_TRUE(read_gate->WaitForArrivals(1)) << "the read is inside the destination's file";
    sync_gate->Open();
    // Completion after the gate opens shows that the destination's sync did not wait for the held
    // read.
    EXPECT_TRUE(swap.Wait()) << "the swap waits for the held read";
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(swap.status(), 0x2850003);
    // No completion yet from the read, so the swap finished while the read was still inside the
    // file.
    EXPECT_EQ(reading.calls(), 0) << "the read is still held";
    EXPECT_EQ(tree_->Data(u"g"), "abc") << "nothing copied";
    read_gate->Open();
    ASSERT_TRUE(reading.Wait());
    EXPECT_EQ(reading.status(), 0);
    EXPECT_EQ(Close(fh1), 0);
    EXPECT_EQ(Close(fh2), 0);
}

TEST_F(MountTest, SwapDoesNotMakeARemovedDestinationAgain) {
    std::uint64_t fh1 = 0;
    std::uint64_t fh2 = 0;
    ASSERT_EQ(Open("f", kReadWrite, &fh1), 0);
    ASSERT_EQ(Open("g", kReadWrite, &fh2), 0);
    auto root = tree_->OpenRoot();
    root->Remove(u"g");  // behind the handle's back
    testing::internal::CaptureStderr();
    // The destination was removed outside the mount. The swap answers NotFound instead of creating
    // g again.
    EXPECT_EQ(Swap(fh1, fh2), kNotFound);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(tree_->Exists(u"g"));
    EXPECT_EQ(Close(fh1), 0);
    EXPECT_EQ(Close(fh2), 0);
}

TEST_F(MountTest, RenameNamesThePathThatIsOpen) {
    struct Case {
        const char* src;
        const char* dst;
        const char* open_path;
        std::uint32_t line;
    };
    // The open path is the source in the first case and the destination in the second. Each is
    // expected from its own site in CheckBothClosed.
    const Case kCases[] = {{"f", "h", "f", 523}, {"h", "f", "f", 526}};
    for (const Case& c : kCases) {
        std::uint64_t fh = 0;
        ASSERT_EQ(Open(c.open_path, kReadOnly, &fh), 0);
        for (bool safe : {false, true}) {
            auto* handler = static_cast<MountHandler*>(m_);
            const Common::Error error = safe ? handler->RenameSafe(c.src, c.dst) : handler->Rename(c.src, c.dst);
            EXPECT_EQ(error.Code(), 0x2850008u);
            EXPECT_STREQ(error.Location().function, "CheckBothClosed");
            EXPECT_EQ(error.Location().line, c.line);
            // The refusal carries the name of the open path as the string "FileName".
            const char* name = error.GetString("FileName");
            ASSERT_NE(name, nullptr);
            EXPECT_STREQ(name, c.open_path);
        }
        EXPECT_EQ(Close(fh), 0);
    }
}

TEST_F(MountTest, SwapOfASourceTooLargeToHoldIsOutOfMemory) {
    std::uint64_t fh1 = 0;
    std::uint64_t fh2 = 0;
    ASSERT_EQ(Open("f", kReadWrite, &fh1), 0);
    ASSERT_EQ(Open("g", kReadWrite, &fh2), 0);
    // Makes f report 2^62 bytes, a size the swap cannot hold in memory.
    tree_->ReportSize(u"f", std::uint64_t{1} << 62);
    testing::internal::CaptureStderr();
    // The swap fails with 0x40006 before writing anything to g.
    EXPECT_EQ(Swap(fh1, fh2), 0x40006);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(tree_->Data(u"g"), "abc") << "the destination is untouched";
    EXPECT_EQ(Close(fh1), 0);
    EXPECT_EQ(Close(fh2), 0);
}

TEST_F(MountTest, OpenFailsWhenTheSizeCannotBeRead) {
    tree_->FailNext(Call::GetSize, 0x40001);
    std::uint64_t fh = 0;
    // The open fails with the size error, and the file it had opened is not left open.
    EXPECT_EQ(Open("f", kReadOnly, &fh), 0x40001);
    EXPECT_EQ(tree_->OpenFiles(), 0) << "no handle, no open file";
}

TEST_F(MountTest, TwoOpensOfOnePathAreCountedApart) {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    ASSERT_EQ(Open("f", kReadOnly, &a), 0);
    ASSERT_EQ(Open("f", kReadOnly, &b), 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(Close(a), 0);
    // Closing one handle of a path does not free the path while the other is still open.
    EXPECT_EQ(Pair(&zovfs_ops_t::rename, "f", "h"), 0x2850008) << "one handle is still open";
    EXPECT_EQ(Close(b), 0);
    EXPECT_EQ(Pair(&zovfs_ops_t::rename, "f", "h"), 0);
}

constexpr std::uint32_t kExclusiveCreate = kReadWrite | ZOVFS_OPEN_CREATE | ZOVFS_OPEN_EXCLUSIVE;
// The host status for BackendErrorCode::AlreadyExists.
constexpr int kExists = 0x2850011;

// While one exclusive create of a name is in progress, the others of that
// name, however the path is written, wait their turn and never reach the
// tree's create; then each looks the name up for itself and finds the file.
// Everything else goes on meanwhile.
TEST_F(MountTest, ExclusiveCreatesOfOneNameTakeTurns) {
    // Holds every create at the tree, so the first exclusive create of n stays in progress.
    auto gate = tree_->Hold(Call::Create);
    std::uint64_t first_fh = 0;
    Completion& first = Start([&](zovfs_done_fn d, void* c) { ops_->open(m_, "n", kExclusiveCreate, &first_fh, d, c); });
    ASSERT_TRUE(gate->WaitForArrivals(1));
    // Every spelling names the same n, and each of these creates is expected to wait for the first
    // one's turn.
    const char* const kSpellings[] = {"/n", "./n", "//n", "d/../n"};
    std::uint64_t later_fh[4] = {};
    std::vector<Completion*> later;
    for (std::size_t i = 0; i < 4; ++i) {
        later.push_back(&Start([&](zovfs_done_fn d, void* c) {
            ops_->open(m_, kSpellings[i], kExclusiveCreate, &later_fh[i], d, c);
        }));
    }
    std::uint64_t other_fh = 0;
    Completion& other = Start([&](zovfs_done_fn d, void* c) { ops_->open(m_, "m", kExclusiveCreate, &other_fh, d, c); });
    // A second arrival, from the create of m, shows that waiting creates of n do not block other
    // names.
    EXPECT_TRUE(gate->WaitForArrivals(2)) << "a create of another name goes on";
    zovfs_stat_t st{};
    EXPECT_EQ(StatPath("f", &st), 0) << "and so does a stat";
    std::uint64_t plain_fh = 0;
    EXPECT_EQ(Open("g", kReadOnly, &plain_fh), 0) << "and an open without create";
    EXPECT_EQ(Close(plain_fh), 0);
    // Still two arrivals: none of the four waiting creates of n has reached the tree.
    EXPECT_EQ(gate->arrivals(), 2) << "no second create of n has reached the tree";
    gate->Open();
    ASSERT_TRUE(first.Wait());
    ASSERT_TRUE(other.Wait());
    EXPECT_EQ(first.status(), 0);
    EXPECT_EQ(other.status(), 0);
    for (std::size_t i = 0; i < later.size(); ++i) {
        SCOPED_TRACE(kSpellings[i]);
        ASSERT_TRUE(later[i]->Wait());
        // Each waiting create, once its turn comes, looks n up, finds it and answers
        // AlreadyExists.
        EXPECT_EQ(later[i]->status(), kExists);
        if (later[i]->status() == 0) {
            EXPECT_EQ(Close(later_fh[i]), 0);
        }
    }
    EXPECT_EQ(gate->arrivals(), 2) << "those that found the file created nothing";
    if (first.status() == 0) {
        EXPECT_EQ(Close(first_fh), 0);
    }
    if (other.status() == 0) {
        EXPECT_EQ(Close(other_fh), 0);
    }
}

// A create whose turn is over hands it on whatever it answered: after a
// failed create the next one creates the file as if it were alone.
TEST_F(MountTest, AFailedExclusiveCreateHandsItsTurnOn) {
    // Holds the look-ups, so the first create's turn is still open when the second one starts.
    auto lookups = tree_->Hold(Call::GetIterator);
    std::uint64_t fh[2] = {};
    Completion& failing = Start([&](zovfs_done_fn d, void* c) { ops_->open(m_, "n", kExclusiveCreate, &fh[0], d, c); });
    ASSERT_TRUE(lookups->WaitForArrivals(1));
    Completion& next = Start([&](zovfs_done_fn d, void* c) { ops_->open(m_, "/n", kExclusiveCreate, &fh[1], d, c); });
    // Armed only after both have started. The first create to reach the tree fails with it.
    tree_->FailNext(Call::Create, 0x40003);
    lookups->Open();
    ASSERT_TRUE(failing.Wait());
    ASSERT_TRUE(next.Wait());
    EXPECT_EQ(failing.status(), 0x40003);
    EXPECT_EQ(next.status(), 0);
    if (next.status() == 0) {
        EXPECT_EQ(Close(fh[1]), 0);
    }
    // The second create made n as a new empty file.
    EXPECT_EQ(tree_->Data(u"n"), "");
}

// Creates waiting for their turn hold no worker of the mount: with more of
// them than the task manager has workers, the mount still serves others.
TEST_F(MountTest, ExclusiveCreatesWaitingTheirTurnHoldNoWorker) {
    // 47 of these wait for their turn while the first is held at the create.
    constexpr std::size_t kContenders = 48;
    auto gate = tree_->Hold(Call::Create);
    std::vector<std::uint64_t> fh(kContenders);
    std::vector<Completion*> opens;
    opens.push_back(&Start([&](zovfs_done_fn d, void* c) { ops_->open(m_, "n", kExclusiveCreate, &fh[0], d, c); }));
    ASSERT_TRUE(gate->WaitForArrivals(1));
    for (std::size_t i = 1; i < kContenders; ++i) {
        opens.push_back(&Start([&](zovfs_done_fn d, void* c) { ops_->open(m_, "n", kExclusiveCreate, &fh[i], d, c); }));
    }
    zovfs_stat_t st{};
    Completion& stat = Start([&](zovfs_done_fn d, void* c) { ops_->stat(m_, "f", &st, d, c); });
    // Given 10 seconds, so a mount whose workers were all taken by waiting creates would fail
    // here.
    EXPECT_TRUE(stat.Wait(std::chrono::seconds(10))) << "a stat completes while the creates wait";
    EXPECT_EQ(stat.status(), 0);
    gate->Open();
    int winners = 0;
    for (std::size_t i = 0; i < kContenders; ++i) {
        ASSERT_TRUE(opens[i]->Wait());
        if (opens[i]->status() == 0) {
            ++winners;
            EXPECT_EQ(Close(fh[i]), 0);
        } else {
            EXPECT_EQ(opens[i]->status(), kExists);
        }
    }
    // Exactly one create succeeds. All the others find the file and answer AlreadyExists.
    EXPECT_EQ(winners, 1);
    EXPECT_EQ(opens[0]->status(), 0) << "the first to take its turn";
}

// A task manager that records when the real one behind it has stopped: its
// last owner's release returns only after every thread of the manager ended.
class WatchedTaskManager final : public TaskManager {
public:
    // Wraps a manager from CreateTaskManager and forwards every call to it.
    explicit WatchedTaskManager(std::atomic<bool>* stopped) : inner_(CreateTaskManager()), stopped_(stopped) {}
    // The inner manager is released first, so the flag is set only after that release has
    // returned.
    ~WatchedTaskManager() override {
        inner_.reset();
        *stopped_ = true;
    }
    void Post(const std::function<void()>& task) override { inner_->Post(task); }
    std::uint64_t PostDelayed(const std::function<void()>& task, std::int64_t delay_ms,
                              std::set<std::uint64_t>* ids) override {
        return inner_->PostDelayed(task, delay_ms, ids);
    }
    std::uint64_t Cancel(const std::set<std::uint64_t>& ids) override { return inner_->Cancel(ids); }
    void SetThreadCount(std::uint64_t count) override { inner_->SetThreadCount(count); }
    void ExpediteDelayed() override { inner_->ExpediteDelayed(); }

private:
    std::shared_ptr<TaskManager> inner_;
    std::atomic<bool>* stopped_;
};

// Creates still waiting for their turn when the mount is let go run while
// its task manager drains: each completes once, before the unmount does.
TEST(MountLaunchTest, AnUnmountRunsTheExclusiveCreatesThatWaitTheirTurn) {
    std::shared_ptr<MemoryTree> tree = MemoryTree::Create();
    zovfs_params_t params{"unused.xml"};
    zovfs_mount_t mount{};
    // The mount's one outside owner of its manager: its release (the
    // unmount's) is seen before the manager drains.
    Completion released;
    // owner shares the real manager's pointer, but its deleter holds a copy of real. The manager
    // lives until owner's last copy goes, and then released is signalled.
    std::shared_ptr<TaskManager> real = CreateTaskManager();
    TaskManager* const manager = real.get();
    std::shared_ptr<TaskManager> owner(manager, [real, &released](TaskManager*) mutable {
        Completion::Done(&released, 0);
        real.reset();
    });
    // Drops the local copy, so the deleter's copy inside owner is the only thing keeping the
    // manager alive.
    real.reset();
    Completion mounted;
    LaunchMount(
        &params, &mount, Completion::Done, &mounted,
        [tree](const zovfs_params_t&, std::unique_ptr<rio_dir>& root) {
            root = tree->OpenRoot();
            return Common::Error();
        },
        std::move(owner));
    ASSERT_TRUE(mounted.Wait());
    ASSERT_EQ(mounted.status(), 0);

    auto gate = tree->Hold(Call::Create);
    constexpr std::size_t kCreates = 6;
    std::deque<Completion> opens(kCreates);
    std::vector<std::uint64_t> fh(kCreates);
    // Only this first create reaches the tree and is held. The other five wait for their turn.
    mount.ops->open(mount.handle, "n", kExclusiveCreate, &fh[0], Completion::Done, &opens[0]);
    ASSERT_TRUE(gate->WaitForArrivals(1));
    for (std::size_t i = 1; i < kCreates; ++i) {
        mount.ops->open(mount.handle, "n", kExclusiveCreate, &fh[i], Completion::Done, &opens[i]);
    }
    Completion unmounted;
    LaunchUnmount(&mount, Completion::Done, &unmounted);
    // The mount drops its manager while the first create is still held at the gate.
    EXPECT_TRUE(released.Wait(std::chrono::seconds(10))) << "the unmount lets the manager go";
    gate->Open();
    ASSERT_TRUE(unmounted.Wait());
    EXPECT_EQ(unmounted.status(), 0);
    for (std::size_t i = 0; i < kCreates; ++i) {
        SCOPED_TRACE(i);
        // Each create completed exactly once, with the first making n and the rest finding it, all
        // before the unmount.
        EXPECT_EQ(opens[i].calls(), 1) << "completed before the unmount";
        EXPECT_TRUE(opens[i].WellBehaved());
        EXPECT_EQ(opens[i].status(), i == 0 ? 0 : kExists);
    }
    // One arrival: the waiting creates ran their look-ups and never reached the create.
    EXPECT_EQ(gate->arrivals(), 1);
    EXPECT_EQ(tree->OpenFiles(), 0) << "the one file made is closed with the mount";
}

TEST(MountLaunchTest, FailedMountLeavesNothingRunning) {
    zovfs_params_t params{"config.xml"};
    zovfs_mount_t mount{};
    Completion completion;
    std::atomic<bool> stopped{false};
    // Set in the done callback from the stopped flag at that moment, so it records whether the
    // manager had stopped before done ran.
    std::atomic<bool> stopped_before_done{false};
    struct Observed {
        Completion* completion;
        std::atomic<bool>* stopped;
        std::atomic<bool>* stopped_before_done;
    } observed{&completion, &stopped, &stopped_before_done};
    LaunchMount(
        &params, &mount,
        [](void* ctx, int status) {
            auto* seen = static_cast<Observed*>(ctx);
            *seen->stopped_before_done = seen->stopped->load();
            Completion::Done(seen->completion, status);
        },
        &observed,
        [](const zovfs_params_t& p, std::unique_ptr<rio_dir>&) {
            EXPECT_STREQ(p.config_path, "config.xml");
            // The reader's error becomes the mount's status unchanged.
            return Common::Error(0x3b0001, Common::MakeErrorLocation("core/test", "Reader", 1));
        },
        std::make_shared<WatchedTaskManager>(&stopped));
    ASSERT_TRUE(completion.Wait());
    EXPECT_EQ(completion.status(), 0x3b0001);
    EXPECT_EQ(completion.calls(), 1);
    // A failed mount writes nothing into the mount record.
    EXPECT_EQ(mount.handle, nullptr) << "nothing written";
    EXPECT_EQ(mount.ops, nullptr);
    EXPECT_TRUE(stopped_before_done) << "the mount's task manager stopped before done";
}

TEST(MountLaunchTest, ReaderThatThrowsStillCompletesOnce) {
    zovfs_params_t params{"config.xml"};
    zovfs_mount_t mount{};
    Completion completion;
    LaunchMount(&params, &mount, Completion::Done, &completion,
                [](const zovfs_params_t&, std::unique_ptr<rio_dir>&) -> Common::Error {
                    throw std::runtime_error("reader broke");
                });
    ASSERT_TRUE(completion.Wait());
    // An exception from the reader is turned into status 0x4001f and still completes the mount
    // exactly once.
    EXPECT_EQ(completion.status(), 0x4001f);
    EXPECT_TRUE(completion.WellBehaved());
}

TEST(MountLaunchTest, ExportedMountRefusesAnUnusableConfiguration) {
    char folder[] = "/tmp/zov-mount-XXXXXX";
    // mkdtemp replaces the six X's in place with a unique folder name.
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/config.xml";
    FILE* file = fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs("<SwiftSettings/>", file);  // no UserSettings
    fclose(file);
    zovfs_params_t params{path.c_str()};
    zovfs_mount_t mount{};
    Completion completion;
    // Goes through the exported zovfs_mount, which reads the configuration file itself.
    zovfs_mount(&params, &mount, Completion::Done, &completion);
    const bool completed = completion.Wait();
    // The files are removed before the assertions, so a failed assertion does not leave them
    // behind.
    remove(path.c_str());
    rmdir(folder);
    ASSERT_TRUE(completed);
    // The unusable configuration fails the mount with 0x3b0001.
    EXPECT_EQ(completion.status(), 0x3b0001);
    EXPECT_TRUE(completion.WellBehaved());
}

}  // namespace
}  // namespace Backend
}  // namespace Storage
}  // namespace Network
