// The directory watcher: change notification of local directories. Rounds
// are let through one at a time (a round checks one directory and ends after
// its listener has returned), so every case knows exactly what the thread
// has looked at; two cases run on the thread's own clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/file/unix/dir_watcher.h"
#include "core/file/unix/directory_listener.h"
#include "tests/core/file/unix/posix_test_support.h"

namespace {

using namespace PosixTesting;

constexpr int kBoundMs = 10000;

// A one-way signal between threads, waited for with a bound.
class Flag {
public:
    void Set() {
        std::lock_guard<std::mutex> hold(mutex_);
        set_ = true;
        condition_.notify_all();
    }
    bool Wait(int bound_ms = kBoundMs) {
        std::unique_lock<std::mutex> hold(mutex_);
        return condition_.wait_for(hold, std::chrono::milliseconds(bound_ms), [this] { return set_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool set_ = false;
};

// Records every notification: the path of the directory it was given, and
// that directory's address. An optional action runs during the call.
class RecordingListener final : public directory_listener {
public:
    void Notify(i_dir* directory) noexcept override {
        std::function<void(i_dir*)> during;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            during = during_;
        }
        if (during) during(directory);
        std::lock_guard<std::mutex> hold(mutex_);
        paths_.push_back(Narrow(directory->GetFullPath()));
        given_.push_back(directory);
        condition_.notify_all();
    }

    void During(std::function<void(i_dir*)> action) {
        std::lock_guard<std::mutex> hold(mutex_);
        during_ = std::move(action);
    }
    std::size_t Calls() {
        std::lock_guard<std::mutex> hold(mutex_);
        return paths_.size();
    }
    std::vector<std::string> Paths() {
        std::lock_guard<std::mutex> hold(mutex_);
        return paths_;
    }
    i_dir* LastGiven() {
        std::lock_guard<std::mutex> hold(mutex_);
        return given_.empty() ? nullptr : given_.back();
    }
    bool WaitCalls(std::size_t calls, int bound_ms = kBoundMs) {
        std::unique_lock<std::mutex> hold(mutex_);
        return condition_.wait_for(hold, std::chrono::milliseconds(bound_ms),
                                   [&] { return paths_.size() >= calls; });
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    std::function<void(i_dir*)> during_;
    std::vector<std::string> paths_;
    std::vector<i_dir*> given_;
};

// The test's own reference to a listener.
struct ReleaseListener {
    void operator()(directory_listener* listener) const { listener->Release(); }
};
using Listener = std::unique_ptr<RecordingListener, ReleaseListener>;
Listener MakeListener() { return Listener(new RecordingListener); }

// Sets the modification time exactly, so that a change never hides inside
// the file system's time granularity.
void SetModified(const std::string& path, time_t seconds) {
    timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = seconds;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

constexpr time_t kBaseline = 1500000000;

class DirWatcherTest : public ::testing::Test {
protected:
    void SetUp() override { WatchTesting::SetManualRounds(true); }
    void TearDown() override {
        WatchTesting::SetManualRounds(false);
        // Every case lets go of what it watched.
        EXPECT_EQ(WatchTesting::RingCount(), 0u);
    }

    // A new folder in the temporary one, with a known modification time.
    Owned<rio_dir> Watched(const std::string& name) {
        const std::string path = temp_.At(name);
        EXPECT_EQ(::mkdir(path.c_str(), 0755), 0);
        SetModified(path, kBaseline);
        return LocalDir(path);
    }
    std::string FullPath(const std::string& name) const { return temp_.At(name) + "/"; }

    TempDir temp_;
};

bool RunRound() { return WatchTesting::RunRound(kBoundMs); }

TEST(DirWatcherTickTest, EachDirectoryAboutOnceASecondAndNeverFasterThan100Ms) {
    const struct {
        std::uint32_t count;
        std::uint32_t tick;
    } kCases[] = {{1, 1000}, {2, 500}, {3, 333}, {9, 111}, {10, 100}, {11, 100}, {1000, 100}};
    for (const auto& c : kCases) EXPECT_EQ(WatchTickMs(c.count), c.tick) << c.count;
}

TEST_F(DirWatcherTest, TheFirstLookOnlySetsTheBaseline) {
    Owned<rio_dir> dir = Watched("d");
    Listener listener = MakeListener();
    dir->last_error() = Common::MakeFileError(Common::FileErrorCode::Corrupted,
                                              Common::MakeErrorLocation("t", "t", 1));
    dir->EnableNotification(listener.get());
    EXPECT_FALSE(dir->failed());
    EXPECT_TRUE(WatchTesting::ThreadRunning());
    EXPECT_EQ(WatchTesting::RingCount(), 1u);
    EXPECT_EQ(listener->References(), 2u);  // ours and the record's

    ASSERT_TRUE(RunRound());
    ASSERT_TRUE(RunRound());
    EXPECT_EQ(listener->Calls(), 0u);
    EXPECT_EQ(WatchTesting::RingCount(), 1u);
    dir.reset();
}

TEST_F(DirWatcherTest, OneCallPerChangeThenOutOfTheRotationUntilRearmed) {
    Owned<rio_dir> dir = Watched("d");
    Listener listener = MakeListener();
    dir->EnableNotification(listener.get());
    ASSERT_TRUE(RunRound());  // baseline

    // Two changes before the next look are one change.
    SetModified(temp_.At("d"), kBaseline + 1);
    WriteFile(temp_.At("d/new"), "x");
    SetModified(temp_.At("d"), kBaseline + 2);
    ASSERT_TRUE(RunRound());
    ASSERT_EQ(listener->Calls(), 1u);
    EXPECT_EQ(listener->Paths()[0], FullPath("d"));
    // A directory of the watcher's own, not the owner.
    EXPECT_NE(listener->LastGiven(), static_cast<i_dir*>(dir.get()));

    // Out of the rotation: no round can look at it, whatever changes.
    EXPECT_EQ(WatchTesting::RingCount(), 0u);
    EXPECT_FALSE(WatchTesting::GrantRound());
    SetModified(temp_.At("d"), kBaseline + 3);
    EXPECT_EQ(listener->Calls(), 1u);

    // Re-armed, the change made meanwhile is reported, once.
    dir->RearmNotification();
    dir->RearmNotification();  // already in: no second entry
    EXPECT_EQ(WatchTesting::RingCount(), 1u);
    ASSERT_TRUE(RunRound());
    EXPECT_EQ(listener->Calls(), 2u);
    EXPECT_FALSE(WatchTesting::GrantRound());

    // Re-armed with nothing changed: nothing to report.
    dir->RearmNotification();
    ASSERT_TRUE(RunRound());
    ASSERT_TRUE(RunRound());
    EXPECT_EQ(listener->Calls(), 2u);
    dir.reset();
    EXPECT_EQ(listener->References(), 1u);
}

TEST_F(DirWatcherTest, EachRoundLooksAtTheNextDirectoryInTurn) {
    Owned<rio_dir> first = Watched("a");
    Owned<rio_dir> second = Watched("b");
    Listener listener = MakeListener();
    first->EnableNotification(listener.get());
    second->EnableNotification(listener.get());
    EXPECT_EQ(WatchTesting::RingCount(), 2u);
    ASSERT_TRUE(RunRound());
    ASSERT_TRUE(RunRound());

    SetModified(temp_.At("a"), kBaseline + 1);
    SetModified(temp_.At("b"), kBaseline + 1);
    ASSERT_TRUE(RunRound());
    EXPECT_EQ(listener->Paths(), std::vector<std::string>({FullPath("a")}));
    ASSERT_TRUE(RunRound());
    EXPECT_EQ(listener->Paths(), std::vector<std::string>({FullPath("a"), FullPath("b")}));
    first.reset();
    second.reset();
    EXPECT_EQ(listener->References(), 1u);
}

TEST_F(DirWatcherTest, ADirectoryThatDisappearsIsReportedOnce) {
    Owned<rio_dir> dir = Watched("d");
    Listener listener = MakeListener();
    dir->EnableNotification(listener.get());
    ASSERT_TRUE(RunRound());

    ASSERT_EQ(::rmdir(temp_.At("d").c_str()), 0);
    ASSERT_TRUE(RunRound());
    EXPECT_EQ(listener->Calls(), 1u);
    dir->RearmNotification();
    ASSERT_TRUE(RunRound());
    ASSERT_TRUE(RunRound());
    EXPECT_EQ(listener->Calls(), 1u);
    dir.reset();
}

TEST_F(DirWatcherTest, ASecondListenerReplacesTheFirst) {
    Owned<rio_dir> dir = Watched("d");
    Listener first = MakeListener();
    Listener second = MakeListener();
    dir->EnableNotification(first.get());
    ASSERT_TRUE(RunRound());
    dir->EnableNotification(second.get());
    EXPECT_FALSE(dir->failed());
    EXPECT_EQ(first->References(), 1u);
    EXPECT_EQ(second->References(), 2u);
    EXPECT_EQ(WatchTesting::RingCount(), 1u);

    SetModified(temp_.At("d"), kBaseline + 1);
    ASSERT_TRUE(RunRound());
    EXPECT_EQ(first->Calls(), 0u);
    EXPECT_EQ(second->Calls(), 1u);

    // Enabling again puts the directory back into the rotation.
    dir->EnableNotification(second.get());
    EXPECT_EQ(second->References(), 2u);
    EXPECT_EQ(WatchTesting::RingCount(), 1u);
    dir.reset();
    EXPECT_EQ(second->References(), 1u);
}

TEST_F(DirWatcherTest, SwitchingOffReleasesTheListenerAndLeavesTheRotation) {
    Owned<rio_dir> dir = Watched("d");
    Listener listener = MakeListener();
    dir->EnableNotification(nullptr);  // nothing to switch off
    EXPECT_FALSE(dir->failed());
    dir->EnableNotification(listener.get());
    ASSERT_TRUE(RunRound());
    dir->EnableNotification(nullptr);
    EXPECT_FALSE(dir->failed());
    EXPECT_EQ(listener->References(), 1u);
    EXPECT_EQ(WatchTesting::RingCount(), 0u);
    dir->RearmNotification();  // no record: nothing to re-arm
    EXPECT_EQ(WatchTesting::RingCount(), 0u);

    // Enabled anew: a new baseline, so the change made while off is not news.
    SetModified(temp_.At("d"), kBaseline + 1);
    dir->EnableNotification(listener.get());
    ASSERT_TRUE(RunRound());
    EXPECT_EQ(listener->Calls(), 0u);
    dir.reset();
}

TEST_F(DirWatcherTest, ADestroyedDirectoryLeavesTheRotationAndReleasesItsListener) {
    Owned<rio_dir> dir = Watched("d");
    Owned<rio_dir> other = Watched("e");
    Listener listener = MakeListener();
    dir->EnableNotification(listener.get());
    other->EnableNotification(listener.get());
    EXPECT_EQ(listener->References(), 3u);
    dir.reset();
    EXPECT_EQ(listener->References(), 2u);
    EXPECT_EQ(WatchTesting::RingCount(), 1u);

    // Only the remaining directory is looked at.
    ASSERT_TRUE(RunRound());
    SetModified(temp_.At("d"), kBaseline + 1);
    SetModified(temp_.At("e"), kBaseline + 1);
    ASSERT_TRUE(RunRound());
    EXPECT_EQ(listener->Paths(), std::vector<std::string>({FullPath("e")}));
    other.reset();
    EXPECT_EQ(listener->References(), 1u);
}

TEST_F(DirWatcherTest, TheListenerMayRearmAndSwitchOffDuringItsCall) {
    Owned<rio_dir> dir = Watched("d");
    Listener listener = MakeListener();
    // The directory it is given shares the owner's record.
    listener->During([](i_dir* changed) { changed->RearmNotification(); });
    dir->EnableNotification(listener.get());
    ASSERT_TRUE(RunRound());
    SetModified(temp_.At("d"), kBaseline + 1);
    ASSERT_TRUE(RunRound());
    EXPECT_EQ(listener->Calls(), 1u);
    EXPECT_EQ(WatchTesting::RingCount(), 1u);
    SetModified(temp_.At("d"), kBaseline + 2);
    ASSERT_TRUE(RunRound());
    EXPECT_EQ(listener->Calls(), 2u);

    // The owner switches off from within the call (the test thread waits).
    rio_dir* owner = dir.get();
    listener->During([owner](i_dir*) { owner->EnableNotification(nullptr); });
    SetModified(temp_.At("d"), kBaseline + 3);
    ASSERT_TRUE(RunRound());
    EXPECT_EQ(listener->Calls(), 3u);
    EXPECT_EQ(WatchTesting::RingCount(), 0u);
    EXPECT_EQ(listener->References(), 1u);
    dir.reset();
}

// The owner goes away while its listener runs: the record lives on for the
// directory the listener holds, but never leads back to the owner, neither
// for this run of the thread nor for the next one.
TEST_F(DirWatcherTest, AnOwnerDestroyedDuringItsNotificationNeverReturnsToTheRotation) {
    rio_dir* owner = Watched("d").release();
    Listener listener = MakeListener();
    Flag entered, owner_gone, rearmed, finish;
    std::uint32_t ring_after_rearm = 99;
    listener->During([&](i_dir* changed) {
        entered.Set();
        if (!owner_gone.Wait()) return;
        changed->RearmNotification();
        ring_after_rearm = WatchTesting::RingCount();
        EXPECT_EQ(Narrow(changed->GetFullPath()), FullPath("d"));
        rearmed.Set();
        finish.Wait();
    });
    owner->EnableNotification(listener.get());
    ASSERT_TRUE(RunRound());
    SetModified(temp_.At("d"), kBaseline + 1);
    const std::uint64_t rounds = WatchTesting::RoundsDone();
    ASSERT_TRUE(WatchTesting::GrantRound());
    ASSERT_TRUE(entered.Wait());

    delete owner;  // must not wait for the listener
    // Ours, the record's (the listener's directory keeps the record) and
    // the thread's for the call.
    EXPECT_EQ(listener->References(), 3u);
    owner_gone.Set();
    ASSERT_TRUE(rearmed.Wait());
    EXPECT_EQ(ring_after_rearm, 0u);

    // Stop this run (it ends when the listener returns) and let a new run
    // start: it must see only live directories.
    std::thread stopper([] { StopWatchThread(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (WatchTesting::ThreadRunning() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(WatchTesting::ThreadRunning());
    Owned<rio_dir> other = Watched("e");
    Listener other_listener = MakeListener();
    other->EnableNotification(other_listener.get());
    EXPECT_TRUE(WatchTesting::ThreadRunning());
    EXPECT_EQ(WatchTesting::RingCount(), 1u);
    EXPECT_TRUE(RunRound());
    EXPECT_EQ(other_listener->Calls(), 0u);

    finish.Set();
    stopper.join();
    EXPECT_TRUE(WatchTesting::WaitRounds(rounds + 2, kBoundMs));
    EXPECT_EQ(listener->Calls(), 1u);
    EXPECT_EQ(listener->References(), 1u);
    other.reset();
}

// A listener that owns a watched directory of its own and lets go of it
// when it is destroyed.
class OwningListener final : public directory_listener {
public:
    explicit OwningListener(rio_dir* owned) : owned_(owned) {}
    ~OwningListener() override { delete owned_; }
    void Notify(i_dir*) noexcept override {}

private:
    rio_dir* owned_;
};

// The last reference of a listener may go when it is replaced or switched
// off; its destructor then reaches the watcher again. Run on a thread of its
// own, so that a watcher that deadlocks there fails the case within the
// bound.
TEST_F(DirWatcherTest, AListenerMayLetGoOfAWatchedDirectoryWhenItIsDestroyed) {
    Owned<rio_dir> outer = Watched("outer");
    const std::string first_path = temp_.At("first");
    const std::string second_path = temp_.At("second");
    ASSERT_EQ(::mkdir(first_path.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(second_path.c_str(), 0755), 0);
    Listener inner_listener = MakeListener();
    Listener plain = MakeListener();

    Flag done;
    std::atomic<int> step{0};
    std::thread scenario([&] {
        rio_dir* first = MakeLocalDir(first_path);
        rio_dir* second = MakeLocalDir(second_path);
        first->EnableNotification(inner_listener.get());
        second->EnableNotification(inner_listener.get());
        auto* replaced = new OwningListener(first);
        auto* switched_off = new OwningListener(second);

        outer->EnableNotification(replaced);
        replaced->Release();                     // the record's is the last
        outer->EnableNotification(plain.get());  // destroys it, and first
        step = 1;
        outer->EnableNotification(switched_off);
        switched_off->Release();
        outer->EnableNotification(nullptr);  // destroys it, and second
        step = 2;
        done.Set();
    });
    if (!done.Wait()) {
        // The watcher's lock stays held: nothing can end this process normally.
        std::fprintf(stderr, "the watcher deadlocked after step %d\n", step.load());
        std::_Exit(3);
    }
    scenario.join();
    EXPECT_EQ(inner_listener->References(), 1u);
    EXPECT_EQ(plain->References(), 1u);
    EXPECT_EQ(WatchTesting::RingCount(), 0u);
}

TEST_F(DirWatcherTest, AThreadThatCannotStartIsAnOpenError) {
    StopWatchThread();
    EXPECT_FALSE(WatchTesting::ThreadRunning());
    Owned<rio_dir> dir = Watched("d");
    Listener listener = MakeListener();
    WatchTesting::FailNextThreadStart();
    dir->EnableNotification(listener.get());
    ASSERT_TRUE(dir->failed());
    const Common::Error& error = dir->last_error();
    EXPECT_EQ(error.Code(), 0x40007u);
    EXPECT_STREQ(error.Location().file, "core/file/unix/posixsp");
    EXPECT_STREQ(error.Location().function, "EnableNotification");
    EXPECT_EQ(error.Location().line, 900u);
    EXPECT_FALSE(WatchTesting::ThreadRunning());
    EXPECT_EQ(WatchTesting::RingCount(), 0u);
    EXPECT_EQ(listener->References(), 1u);
    dir->RearmNotification();  // still no record
    EXPECT_EQ(WatchTesting::RingCount(), 0u);

    dir->EnableNotification(listener.get());
    EXPECT_FALSE(dir->failed());
    EXPECT_TRUE(WatchTesting::ThreadRunning());
    ASSERT_TRUE(RunRound());
    dir.reset();
}

TEST_F(DirWatcherTest, AStoppedThreadIsJoinedAndTheNextRegistrationStartsAnother) {
    Owned<rio_dir> dir = Watched("d");
    Listener listener = MakeListener();
    dir->EnableNotification(listener.get());
    ASSERT_TRUE(RunRound());
    StopWatchThread();
    EXPECT_FALSE(WatchTesting::ThreadRunning());
    StopWatchThread();  // nothing runs: nothing to do
    // No thread, no round.
    EXPECT_FALSE(WatchTesting::GrantRound());

    // The record stays registered; a new registration brings a new thread,
    // which keeps the baseline taken before.
    Owned<rio_dir> other = Watched("e");
    other->EnableNotification(listener.get());
    ASSERT_TRUE(WatchTesting::ThreadRunning());
    SetModified(temp_.At("d"), kBaseline + 1);
    ASSERT_TRUE(RunRound());
    EXPECT_EQ(listener->Paths(), std::vector<std::string>({FullPath("d")}));
    dir.reset();
    other.reset();
}

// On the thread's own clock: one directory is looked at once a second.
TEST_F(DirWatcherTest, OnItsOwnClockTheThreadReportsAChangeAndSleepsWhenNothingIsWatched) {
    WatchTesting::SetManualRounds(false);
    Owned<rio_dir> dir = Watched("d");
    Listener listener = MakeListener();
    const std::uint64_t rounds = WatchTesting::RoundsDone();
    dir->EnableNotification(listener.get());
    ASSERT_TRUE(WatchTesting::WaitRounds(rounds + 1, kBoundMs));  // the baseline
    SetModified(temp_.At("d"), kBaseline + 1);
    ASSERT_TRUE(listener->WaitCalls(1));
    EXPECT_EQ(listener->Paths()[0], FullPath("d"));

    dir.reset();
    EXPECT_TRUE(WatchTesting::WaitIdle(kBoundMs));
    EXPECT_EQ(listener->Calls(), 1u);
}

}  // namespace
