// Exclusive creates of one new name through mounts of the test bed's store
// (scripts/with-testbed): of creates that all found the name missing, the
// store lets exactly one make the file, and the others answer "exists"
// without storing or emptying anything. The creates are held, through the
// storage file's seam, where each prepares the file's first append: after
// every look-up of the name, before the object is made.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/network/storage/common/rest/file.h"
#include "tests/core/network/storage/backend/rio_dir/swift/linked_mount.h"
#include "tests/core/network/storage/backend/rio_dir/swift/linked_mount_test.h"
#include "tools/zovfs_host/completion.h"
#include "zovfs.h"

namespace ZovExclusiveCreate {
namespace {

using Network::Storage::internal::AppendPreparationStep;
using ZovMountTesting::Bytes;
using ZovMountTesting::kCompletionBound;
using ZovMountTesting::Mount;

constexpr std::uint32_t kExclusiveCreate = ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE | ZOVFS_OPEN_EXCLUSIVE;
// How long a held create waits to be let through before it goes by itself
// (and the test fails).
constexpr std::chrono::seconds kHoldBound{30};

// Holds the creates of one object at one step of their preparation: the
// first `held` to arrive wait there, in the order they came, until the test
// lets them through; any later one passes. It counts the completions of the
// opens the test makes through it (OpenThrough).
class CreateGate {
public:
    CreateGate(std::string object_path, AppendPreparationStep step, int held)
        : object_path_(std::move(object_path)), step_(step), held_(held) {
        Active().store(this);
        Network::Storage::internal::SetAppendPreparationHookForTesting(&CreateGate::Reached);
    }
    ~CreateGate() {
        Network::Storage::internal::SetAppendPreparationHookForTesting(nullptr);
        Active().store(nullptr);
    }
    CreateGate(const CreateGate&) = delete;
    CreateGate& operator=(const CreateGate&) = delete;

    // True once this many creates are held.
    bool AwaitHeld(int count) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, kHoldBound, [&] { return arrived_ >= count; });
    }

    // The first `count` held creates may go on.
    void LetThrough(int count) {
        std::lock_guard<std::mutex> hold(mutex_);
        let_through_ = count;
        changed_.notify_all();
    }

    bool HoldTimedOut() {
        std::lock_guard<std::mutex> hold(mutex_);
        return hold_timed_out_;
    }

    // An open through the mount whose completion the gate counts.
    struct Opening {
        CreateGate* gate = nullptr;
        Mount* mount = nullptr;
        std::uint64_t fh = 0;
        ZovHost::Completion completion;
    };

    void OpenThrough(Opening& opening, Mount& mount, const std::string& path) {
        opening.gate = this;
        opening.mount = &mount;
        mount.Ops().open(mount.M(), path.c_str(), kExclusiveCreate, &opening.fh, &CreateGate::Done, &opening);
    }

    // Waits until this many of those opens have completed. The library holds
    // pointers into the opens' records until then: a bound that passes ends
    // the process, as the test host does.
    void AwaitCompleted(int count) {
        std::unique_lock<std::mutex> hold(mutex_);
        if (!changed_.wait_for(hold, kCompletionBound, [&] { return completed_ >= count; })) {
            std::fprintf(stderr, "an exclusive create did not complete; stopping the test process\n");
            std::fflush(stderr);
            std::_Exit(1);
        }
    }

private:
    static std::atomic<CreateGate*>& Active() {
        static std::atomic<CreateGate*> active{nullptr};
        return active;
    }

    static void Reached(AppendPreparationStep step, const std::string& object_path) {
        CreateGate* gate = Active().load();
        if (gate == nullptr || step != gate->step_ || object_path != gate->object_path_) return;
        std::unique_lock<std::mutex> hold(gate->mutex_);
        if (gate->arrived_ >= gate->held_) return;
        const int turn = gate->arrived_++;
        gate->changed_.notify_all();
        if (!gate->changed_.wait_for(hold, kHoldBound, [&] { return gate->let_through_ > turn; })) {
            gate->hold_timed_out_ = true;
        }
    }

    // The status first: the test reads it once the gate has counted the
    // completion, and the gate outlives every completion it waits for.
    static void Done(void* ctx, int status) {
        auto* opening = static_cast<Opening*>(ctx);
        CreateGate* gate = opening->gate;
        ZovHost::Completion::Done(&opening->completion, status);
        std::lock_guard<std::mutex> hold(gate->mutex_);
        ++gate->completed_;
        gate->changed_.notify_all();
    }

    const std::string object_path_;
    const AppendPreparationStep step_;
    const int held_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    int let_through_ = 0;
    int completed_ = 0;
    bool hold_timed_out_ = false;
};

class ExclusiveCreateTest : public ZovMountTesting::ProxiedMountTest {
protected:
    void SetUp() override { PrepareProxied("zov-excl"); }
    void TearDown() override { ConcludeProxied(); }

    // A name of the home container for this test, removed at its end.
    std::string NewName(const std::string& stem) {
        files_.push_back(ZovMountTesting::RandomName(stem + "-"));
        return files_.back();
    }
    std::string ObjectPath(const std::string& name) const { return home_ + "/" + name; }
};

// Eight exclusive creates of one new name, all past every look-up of the
// name before any makes it, then let through one at a time: the first makes
// the file, every later one finds it there.
TEST_F(ExclusiveCreateTest, OfCreatesThatAllFoundTheNameMissingOneWins) {
    constexpr int kContenders = 8;
    for (const int mounts : {1, 2}) {
        SCOPED_TRACE(std::to_string(mounts) + " mount(s)");
        const std::string name = NewName("contended");
        std::vector<std::unique_ptr<Mount>> mounted;
        for (int i = 0; i < mounts; ++i) {
            mounted.push_back(std::make_unique<Mount>(host_, Config(false)));
            ASSERT_EQ(mounted.back()->status(), ZOVFS_STATUS_OK);
        }
        std::deque<CreateGate::Opening> openings(kContenders);
        {
            CreateGate gate(ObjectPath(name), AppendPreparationStep::kCreating, kContenders);
            for (int i = 0; i < kContenders; ++i) {
                gate.OpenThrough(openings[static_cast<std::size_t>(i)], *mounted[static_cast<std::size_t>(i % mounts)],
                                 name);
            }
            EXPECT_TRUE(gate.AwaitHeld(kContenders)) << "every create found the name missing";
            for (int i = 1; i <= kContenders; ++i) {
                gate.LetThrough(i);
                gate.AwaitCompleted(i);
            }
            EXPECT_FALSE(gate.HoldTimedOut());
        }
        int winners = 0;
        for (CreateGate::Opening& opening : openings) {
            const int status = opening.completion.status();
            if (status == ZOVFS_STATUS_OK) {
                ++winners;
                EXPECT_EQ(opening.mount->Close(opening.fh), ZOVFS_STATUS_OK);
            } else {
                EXPECT_EQ(status, ZOVFS_STATUS_EXISTS);
            }
        }
        EXPECT_EQ(winners, 1);
        zovfs_stat_t stat{};
        EXPECT_EQ(mounted.front()->Stat(name, &stat), ZOVFS_STATUS_OK);
        EXPECT_EQ(stat.size, 0u);
        mounted.clear();
        for (const CreateGate::Opening& opening : openings) EXPECT_TRUE(opening.completion.WellBehaved());
    }
}

// An exclusive create held after its look-up of the name found it missing;
// meanwhile another create makes the file and writes it. Let through, the
// held create answers "exists", whether the object is there when the file
// reads its properties again or only when the store's condition finds it,
// and the other's file keeps every byte.
TEST_F(ExclusiveCreateTest, ARefusedCreateStoresAndEmptiesNothing) {
    const struct {
        const char* name;
        AppendPreparationStep held_at;
    } kCases[] = {
        {"found when the properties are read again", AppendPreparationStep::kReadingProperties},
        {"found by the store's create condition", AppendPreparationStep::kCreating},
    };
    Mount mount(host_, Config(false));
    ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
    const std::vector<unsigned char> data = Bytes(150000, 7);  // the main object and two chunk objects
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string name = NewName("refused");
        CreateGate::Opening held;
        {
            CreateGate gate(ObjectPath(name), c.held_at, 1);
            gate.OpenThrough(held, mount, name);
            // Not an assertion: the held open must complete before the test
            // may leave.
            EXPECT_TRUE(gate.AwaitHeld(1));
            std::uint64_t fh = 0;
            EXPECT_EQ(mount.Open(name, kExclusiveCreate, &fh), ZOVFS_STATUS_OK);
            EXPECT_EQ(mount.AppendAll(fh, data, 50000), ZOVFS_STATUS_OK);
            EXPECT_EQ(mount.Close(fh), ZOVFS_STATUS_OK);
            gate.LetThrough(1);
            gate.AwaitCompleted(1);
            EXPECT_FALSE(gate.HoldTimedOut());
        }
        EXPECT_EQ(held.completion.status(), ZOVFS_STATUS_EXISTS);
        if (held.completion.status() == ZOVFS_STATUS_OK) {
            EXPECT_EQ(mount.Close(held.fh), ZOVFS_STATUS_OK);
        }
        zovfs_stat_t stat{};
        EXPECT_EQ(mount.Stat(name, &stat), ZOVFS_STATUS_OK);
        EXPECT_EQ(stat.size, data.size());
        EXPECT_EQ(mount.ReadFileChecked(name, data), ZOVFS_STATUS_OK);
        EXPECT_TRUE(held.completion.WellBehaved());
    }
}

}  // namespace
}  // namespace ZovExclusiveCreate
