#include "core/network/storage/common/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/network/storage/common/task.h"
#include "tests/core/common/sync_test_support.h"

namespace Network {
namespace Storage {
namespace {

// Keeps what is posted until the test runs it, so that the moment a task
// runs relative to a stop is the test's choice.
class ManualTaskManager final : public TaskManager {
public:
    void Post(const std::function<void()>& task) override {
        std::lock_guard<std::mutex> hold(mutex_);
        queued_.push_back(task);
    }
    std::uint64_t PostDelayed(const std::function<void()>& task, std::int64_t delay_ms,
                              std::set<std::uint64_t>* ids) override {
        if (delay_ms < 1) {
            Post(task);
            return 0;
        }
        std::lock_guard<std::mutex> hold(mutex_);
        const std::uint64_t id = ++last_id_;
        delayed_[id] = task;
        if (ids != nullptr) {
            for (auto it = ids->begin(); it != ids->end();) it = delayed_.count(*it) ? std::next(it) : ids->erase(it);
            ids->insert(id);
        }
        return id;
    }
    std::uint64_t Cancel(const std::set<std::uint64_t>& ids) override {
        std::lock_guard<std::mutex> hold(mutex_);
        std::uint64_t removed = 0;
        for (std::uint64_t id : ids) removed += delayed_.erase(id);
        return removed;
    }
    void SetThreadCount(std::uint64_t) override {}
    void ExpediteDelayed() override {}

    // Runs the oldest queued task on the calling thread; false when none.
    bool RunOne() {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (queued_.empty()) return false;
            task = std::move(queued_.front());
            queued_.pop_front();
        }
        task();
        return true;
    }
    std::size_t Delayed() {
        std::lock_guard<std::mutex> hold(mutex_);
        return delayed_.size();
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queued_;
    std::map<std::uint64_t, std::function<void()>> delayed_;
    std::uint64_t last_id_ = 0;
};

TEST(TaskGroupTest, StopWithoutTasksReturnsAtOnceAndTwiceDoesNothing) {
    auto manager = std::make_shared<ManualTaskManager>();
    TaskGroup group(manager);
    group.StopAndWait();
    group.StopAndWait();
}

TEST(TaskGroupTest, StopDropsDelayedTasksAndTasksStillQueued) {
    auto manager = std::make_shared<ManualTaskManager>();
    TaskGroup group(manager);
    std::atomic<int> ran{0};
    group.Submit([&] { ++ran; }, 600000);
    group.Submit([&] { ++ran; }, 0);
    EXPECT_EQ(manager->Delayed(), 1u);
    group.StopAndWait();
    EXPECT_EQ(manager->Delayed(), 0u) << "the manager no longer holds the delayed task";
    EXPECT_TRUE(manager->RunOne()) << "the queued wrapper is still there";
    EXPECT_EQ(ran, 0) << "and does nothing once the group has stopped";
    group.Submit([&] { ++ran; }, 0);
    EXPECT_FALSE(manager->RunOne()) << "nothing is posted after the stop";
    group.Submit(nullptr, 0);
}

TEST(TaskGroupTest, StopWaitsForTheRunningTask) {
    auto manager = CreateTaskManager();
    TaskGroup group(manager);
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> returned{false};
    group.Submit(
        [&] {
            entered = true;
            Common::Testing::WaitUntil([&] { return release.load(); });
            returned = true;
        },
        0);
    ASSERT_TRUE(Common::Testing::WaitUntil([&] { return entered.load(); }));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        group.StopAndWait();
        stopped = true;
    });
    // The stop holds while the task runs (a bound, not a race: if the stop
    // came back while the task is held, the test fails below).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(stopped);
    release = true;
    stopper.join();
    EXPECT_TRUE(returned) << "StopAndWait came back after the task returned";
}

TEST(TaskGroupTest, TaskSubmittedWhileTheGroupStopsIsDroppedOrRuns) {
    // A task that submits another while the stop runs: the mutex makes the
    // check and the post one step, so the new task either was posted before
    // the stop (and does nothing) or is dropped.
    auto manager = std::make_shared<ManualTaskManager>();
    TaskGroup group(manager);
    std::atomic<int> ran{0};
    group.Submit(
        [&] {
            group.Submit([&] { ++ran; }, 0);
            ++ran;
        },
        0);
    ASSERT_TRUE(manager->RunOne());
    EXPECT_EQ(ran, 1);
    group.StopAndWait();
    while (manager->RunOne()) {
    }
    EXPECT_EQ(ran, 1) << "the second task was posted before the stop and does nothing after it";
}

TEST(TaskGroupTest, ManyTasksOnARealManagerAllRunBeforeTheStopEnds) {
    auto manager = CreateTaskManager();
    std::atomic<int> ran{0};
    {
        TaskGroup group(manager);
        for (int i = 0; i < 200; ++i) {
            group.Submit([&] { ++ran; }, 0);
        }
        ASSERT_TRUE(Common::Testing::WaitUntil([&] { return ran.load() == 200; }));
        group.StopAndWait();
    }
    EXPECT_EQ(ran, 200);
}

}  // namespace
}  // namespace Storage
}  // namespace Network
