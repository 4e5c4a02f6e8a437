// Exclusive creates of one new name through mounts of the test bed's store
// (scripts/with-testbed). Across mounts, of creates that all found the name
// missing, the store lets exactly one make the file, and the others answer
// "exists" without storing or emptying anything. Within one mount, the
// creates of one name take turns up to the store: while one is on its way,
// the others of the mount wait, then find the file and answer "exists", so
// exactly one of them wins. Creates are held, through the storage file's
// seam, where each prepares the file's first append: after every look-up of
// the name, before the object is made; or issued all at once, none held.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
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
// lets them through; any later one passes. It counts every arrival, held or
// not, and the completions of the opens the test makes through it
// (OpenThrough).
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

    // True once this many creates have arrived.
    bool AwaitArrived(int count) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, kHoldBound, [&] { return arrived_ >= count; });
    }

    int Arrived() {
        std::lock_guard<std::mutex> hold(mutex_);
        return arrived_;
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
        const int turn = gate->arrived_++;
        gate->changed_.notify_all();
        if (turn >= gate->held_) return;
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

    // An empty file of the name, made through the mount.
    static void MakeFile(Mount& mount, const std::string& name) {
        std::uint64_t fh = 0;
        ASSERT_EQ(mount.Open(name, ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE, &fh), ZOVFS_STATUS_OK);
        EXPECT_EQ(mount.Close(fh), ZOVFS_STATUS_OK);
    }

    // Exclusive creates of the name, one through each mount listed, issued
    // at once with none held; `meanwhile` runs before they are awaited.
    void CreateAtOnce(const std::vector<Mount*>& through, const std::string& name,
                      std::deque<CreateGate::Opening>& openings, const std::function<void()>& meanwhile = {}) {
        CreateGate gate(ObjectPath(name), AppendPreparationStep::kCreating, 0);
        for (std::size_t i = 0; i < through.size(); ++i) gate.OpenThrough(openings[i], *through[i], name);
        if (meanwhile) meanwhile();
        gate.AwaitCompleted(static_cast<int>(through.size()));
    }

    // The creates that won; every other one must have answered "exists".
    static std::vector<CreateGate::Opening*> Winners(std::deque<CreateGate::Opening>& openings) {
        std::vector<CreateGate::Opening*> winners;
        for (CreateGate::Opening& opening : openings) {
            const int status = opening.completion.status();
            if (status == ZOVFS_STATUS_OK) {
                winners.push_back(&opening);
            } else {
                EXPECT_EQ(status, ZOVFS_STATUS_EXISTS);
            }
            EXPECT_TRUE(opening.completion.WellBehaved());
        }
        return winners;
    }

    // Exactly one create won: it appends the bytes through its handle and
    // closes it, and the file reads back whole through its mount. Any other
    // winner is closed.
    static void ExpectOneWinnerThatWrites(std::deque<CreateGate::Opening>& openings, const std::string& name,
                                          const std::vector<unsigned char>& data) {
        const std::vector<CreateGate::Opening*> winners = Winners(openings);
        EXPECT_EQ(winners.size(), 1u);
        if (winners.size() == 1) {
            CreateGate::Opening& winner = *winners.front();
            EXPECT_EQ(winner.mount->AppendAll(winner.fh, data, 40000), ZOVFS_STATUS_OK);
            EXPECT_EQ(winner.mount->Close(winner.fh), ZOVFS_STATUS_OK);
            EXPECT_EQ(winner.mount->ReadFileChecked(name, data), ZOVFS_STATUS_OK);
            return;
        }
        for (CreateGate::Opening* winner : winners) EXPECT_EQ(winner->mount->Close(winner->fh), ZOVFS_STATUS_OK);
    }
};

// Eight exclusive creates of one new name, each through a mount of its own,
// all past every look-up of the name before any makes it, then let through
// one at a time: the first makes the file, every later one finds it there.
TEST_F(ExclusiveCreateTest, OfCreatesThatAllFoundTheNameMissingOneWins) {
    constexpr int kContenders = 8;
    const std::string name = NewName("contended");
    std::vector<std::unique_ptr<Mount>> mounted;
    for (int i = 0; i < kContenders; ++i) {
        mounted.push_back(std::make_unique<Mount>(host_, Config(false)));
        ASSERT_EQ(mounted.back()->status(), ZOVFS_STATUS_OK);
    }
    std::deque<CreateGate::Opening> openings(kContenders);
    {
        CreateGate gate(ObjectPath(name), AppendPreparationStep::kCreating, kContenders);
        for (int i = 0; i < kContenders; ++i) {
            gate.OpenThrough(openings[static_cast<std::size_t>(i)], *mounted[static_cast<std::size_t>(i)], name);
        }
        EXPECT_TRUE(gate.AwaitArrived(kContenders)) << "every create found the name missing";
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

// An exclusive create held after its look-up of the name found it missing;
// meanwhile another create, through a second mount, makes the file and
// writes it. Let through, the held create answers "exists", whether the
// object is there when the file reads its properties again or only when the
// store's condition finds it, and the other's file keeps every byte.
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
    Mount other(host_, Config(false));
    ASSERT_EQ(other.status(), ZOVFS_STATUS_OK);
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
            EXPECT_TRUE(gate.AwaitArrived(1));
            std::uint64_t fh = 0;
            EXPECT_EQ(other.Open(name, kExclusiveCreate, &fh), ZOVFS_STATUS_OK);
            EXPECT_EQ(other.AppendAll(fh, data, 50000), ZOVFS_STATUS_OK);
            EXPECT_EQ(other.Close(fh), ZOVFS_STATUS_OK);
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

// While an exclusive create of a new name is held before it makes the
// object, no other exclusive create of that name through the same mount,
// however the path is spelled, gets that far, and the mount still serves
// other calls; one through a second mount does get there. Let through first,
// the held create wins, and every other one answers "exists".
TEST_F(ExclusiveCreateTest, WhileACreateIsHeldNoOtherOfTheNameThroughTheMountReachesTheStore) {
    Mount mount(host_, Config(false));
    ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
    Mount second(host_, Config(false));
    ASSERT_EQ(second.status(), ZOVFS_STATUS_OK);
    const std::string other = NewName("other");
    MakeFile(mount, other);
    if (HasFatalFailure()) return;
    const std::string name = NewName("turns");
    // The one name, spelled the ways the directory resolves.
    const std::vector<std::string> spellings = {name,         "/" + name,  "//" + name,     "./" + name,
                                                ".//" + name, "/./" + name, "x/../" + name};
    CreateGate::Opening held;
    std::deque<CreateGate::Opening> behind(spellings.size());
    CreateGate::Opening across;
    {
        CreateGate gate(ObjectPath(name), AppendPreparationStep::kCreating, 2);
        gate.OpenThrough(held, mount, name);
        // Not assertions: every open must complete before the test may leave.
        EXPECT_TRUE(gate.AwaitArrived(1));
        for (std::size_t i = 0; i < spellings.size(); ++i) gate.OpenThrough(behind[i], mount, spellings[i]);
        gate.OpenThrough(across, second, name);
        EXPECT_TRUE(gate.AwaitArrived(2)) << "the create through the second mount reaches the store";
        zovfs_stat_t stat{};
        EXPECT_EQ(mount.Stat(other, &stat), ZOVFS_STATUS_OK);
        EXPECT_EQ(gate.Arrived(), 2) << "only the held create and the second mount's reached the store";
        // The held one and those behind it.
        gate.LetThrough(1);
        gate.AwaitCompleted(1 + static_cast<int>(behind.size()));
        EXPECT_EQ(held.completion.status(), ZOVFS_STATUS_OK);
        for (std::size_t i = 0; i < spellings.size(); ++i) {
            EXPECT_EQ(behind[i].completion.status(), ZOVFS_STATUS_EXISTS) << spellings[i];
        }
        gate.LetThrough(2);
        gate.AwaitCompleted(2 + static_cast<int>(behind.size()));
        EXPECT_FALSE(gate.HoldTimedOut());
        EXPECT_EQ(across.completion.status(), ZOVFS_STATUS_EXISTS);
        EXPECT_EQ(gate.Arrived(), 2) << "the creates behind the held one found the file in their look-up";
    }
    for (CreateGate::Opening* opening : {&held, &across}) {
        if (opening->completion.status() == ZOVFS_STATUS_OK) {
            EXPECT_EQ(opening->mount->Close(opening->fh), ZOVFS_STATUS_OK);
        }
        EXPECT_TRUE(opening->completion.WellBehaved());
    }
    for (CreateGate::Opening& opening : behind) {
        if (opening.completion.status() == ZOVFS_STATUS_OK) {
            EXPECT_EQ(opening.mount->Close(opening.fh), ZOVFS_STATUS_OK);
        }
        EXPECT_TRUE(opening.completion.WellBehaved());
    }
    zovfs_stat_t stat{};
    EXPECT_EQ(mount.Stat(name, &stat), ZOVFS_STATUS_OK);
    EXPECT_EQ(stat.size, 0u);
}

// Eight exclusive creates of one new name issued at once through one mount,
// round after round, none held: exactly one wins in every round, and the
// bytes it appends after its open read back whole.
TEST_F(ExclusiveCreateTest, OfCreatesIssuedAtOnceThroughOneMountExactlyOneWins) {
    constexpr int kRounds = 5;
    constexpr std::size_t kContenders = 8;
    Mount mount(host_, Config(false));
    ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string name = NewName("at-once");
        std::deque<CreateGate::Opening> openings(kContenders);
        CreateAtOnce(std::vector<Mount*>(kContenders, &mount), name, openings);
        ExpectOneWinnerThatWrites(openings, name, Bytes(100000, static_cast<std::uint32_t>(round)));
    }
}

// More exclusive creates of one new name at once through one mount than it
// has workers: every one completes, exactly one wins, and a stat of another
// file through the mount completes meanwhile.
TEST_F(ExclusiveCreateTest, OfMoreCreatesThanTheMountHasWorkersExactlyOneWinsAndTheMountServesOthers) {
    constexpr std::size_t kContenders = 48;
    Mount mount(host_, Config(false));
    ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
    const std::string other = NewName("other");
    MakeFile(mount, other);
    if (HasFatalFailure()) return;
    const std::string name = NewName("crowded");
    std::deque<CreateGate::Opening> openings(kContenders);
    CreateAtOnce(std::vector<Mount*>(kContenders, &mount), name, openings, [&] {
        zovfs_stat_t stat{};
        EXPECT_EQ(mount.Stat(other, &stat), ZOVFS_STATUS_OK);
        EXPECT_EQ(stat.size, 0u);
    });
    ExpectOneWinnerThatWrites(openings, name, Bytes(100000, 48));
}

// Exclusive creates of one new name issued at once, four through each of two
// mounts, round after round: at most one wins through each mount (across
// them, the store's condition decides), and at least one wins.
TEST_F(ExclusiveCreateTest, OfCreatesIssuedAtOnceThroughTwoMountsAtMostOneWinsThroughEach) {
    constexpr int kRounds = 5;
    constexpr std::size_t kContenders = 8;
    Mount first(host_, Config(false));
    ASSERT_EQ(first.status(), ZOVFS_STATUS_OK);
    Mount second(host_, Config(false));
    ASSERT_EQ(second.status(), ZOVFS_STATUS_OK);
    std::vector<Mount*> through;
    for (std::size_t i = 0; i < kContenders; ++i) through.push_back(i % 2 == 0 ? &first : &second);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string name = NewName("two-mounts");
        std::deque<CreateGate::Opening> openings(kContenders);
        CreateAtOnce(through, name, openings);
        const std::vector<CreateGate::Opening*> winners = Winners(openings);
        EXPECT_GE(winners.size(), 1u);
        for (Mount* mount : {&first, &second}) {
            int won = 0;
            for (const CreateGate::Opening* winner : winners) won += winner->mount == mount ? 1 : 0;
            EXPECT_LE(won, 1) << (mount == &first ? "first mount" : "second mount");
        }
        for (CreateGate::Opening* winner : winners) EXPECT_EQ(winner->mount->Close(winner->fh), ZOVFS_STATUS_OK);
    }
}

}  // namespace
}  // namespace ZovExclusiveCreate
