/*
 * Exercises the task manager from CreateTaskManager, and RunDetached, on real threads: plain and
 * delayed posting, delayed ids and their pruning, cancelling, expediting, release on destruction,
 * worker growth and tasks that throw. Waits poll with WaitUntil instead of fixed sleeps. Thread
 * use is read through the busy count of the process-wide DefaultThreadPool, which rises by
 * kWorkers plus one while a manager lives. OneFreeWorker holds all workers but one so that tasks
 * run strictly one after another, which makes their order visible. The death test limits the
 * address space inside a child process only.
 */
#include "core/network/storage/common/task.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/common/error.h"
#include "core/common/event.h"
#include "core/common/thread_pool.h"
#include "tests/core/common/sync_test_support.h"

namespace Network {
namespace Storage {
namespace {

using Common::Testing::WaitUntil;

// Bound for every wait at a gate, so a test that fails before opening its gate still frees the
// workers it held.
constexpr std::uint32_t kLongWait = 10000;
// 3,600,000 ms is far beyond any test's run, so a task with this delay stays waiting unless it is
// cancelled, expedited or dropped.
constexpr std::int64_t kOneHour = 3600 * 1000;
// Worker count these tests expect of a fresh manager; the pool counts one more thread than this
// while a manager lives.
constexpr int kWorkers = 32;

// Jobs running on the process-wide pool: a manager's threads while it runs.
std::uint32_t BusyPoolThreads() { return Common::DefaultThreadPool::Get()->BusyCount(); }

// Fills all workers but one with tasks that wait at a gate, so that what is
// posted next runs one task at a time, in the order the FIFO gives.
class OneFreeWorker {
public:
    // Posts kWorkers - 1 blockers; each counts itself in blocked_ before waiting at the gate and
    // out again after leaving it.
    explicit OneFreeWorker(TaskManager& manager) {
        for (int i = 0; i < kWorkers - 1; ++i) {
            manager.Post([this] {
                ++blocked_;
                gate_.Wait(kLongWait);
                --blocked_;
            });
        }
        // Ready only once every blocker is really waiting; before that, a later task could take a
        // worker that a blocker was still going to take, so two tasks could run at once.
        ready_ = WaitUntil([this] { return blocked_.load() == kWorkers - 1; });
    }
    // The gate must outlive the tasks waiting at it.
    ~OneFreeWorker() {
        // The blockers capture this, so the gate is opened and the destructor then waits until all
        // have left; otherwise they would touch blocked_ after it is gone.
        gate_.Set();
        WaitUntil([this] { return blocked_.load() == 0; });
    }
    bool ready() const { return ready_; }

private:
    Common::Event gate_{true, false};
    std::atomic<int> blocked_{0};
    bool ready_ = false;
};

TEST(TaskManagerTest, PostedTasksAllRun) {
    auto manager = CreateTaskManager();
    std::atomic<int> ran{0};
    for (int i = 0; i < 1000; ++i) manager->Post([&ran] { ++ran; });
    manager->Post(std::function<void()>());  // ignored
    EXPECT_TRUE(WaitUntil([&] { return ran.load() == 1000; }));
}

// Delays of 0 and -5 run the task at once, and an empty function is refused; all three return 0,
// and the stale id 12345 stays, so only a real delayed post prunes the set.
TEST(TaskManagerTest, ImmediateAndEmptyDelayedTasksAnswerZero) {
    auto manager = CreateTaskManager();
    std::atomic<int> ran{0};
    std::set<std::uint64_t> ids = {12345};
    EXPECT_EQ(manager->PostDelayed([&ran] { ++ran; }, 0, &ids), 0u);
    EXPECT_EQ(manager->PostDelayed([&ran] { ++ran; }, -5, &ids), 0u);
    EXPECT_EQ(manager->PostDelayed(std::function<void()>(), 10, &ids), 0u);
    EXPECT_EQ(ids, std::set<std::uint64_t>({12345})) << "ids untouched";
    EXPECT_TRUE(WaitUntil([&] { return ran.load() == 2; }));
}

TEST(TaskManagerTest, DelayedTasksRunAfterTheirDelayWithNonZeroIds) {
    auto manager = CreateTaskManager();
    std::atomic<int> ran{0};
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration took{};
    const std::uint64_t first = manager->PostDelayed(
        [&] {
            took = std::chrono::steady_clock::now() - start;
            ++ran;
        },
        30);
    const std::uint64_t second = manager->PostDelayed([&ran] { ++ran; }, 1);
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, 0u);
    EXPECT_NE(first, second);
    ASSERT_TRUE(WaitUntil([&] { return ran.load() == 2; }));
    // 29 rather than 30 leaves one millisecond of slack against the requested delay.
    EXPECT_GE(took, std::chrono::milliseconds(29));
}

TEST(TaskManagerTest, EqualDueTimesKeepTheirPostingOrder) {
    auto manager = CreateTaskManager();
    // With a single free worker, the 200 tasks that fall due together must run in posting order;
    // with more workers they would run side by side and the order recorded would prove nothing.
    OneFreeWorker crew(*manager);
    ASSERT_TRUE(crew.ready());
    std::mutex mutex;
    std::vector<int> order;
    constexpr int kTasks = 200;
    for (int i = 0; i < kTasks; ++i) {
        manager->PostDelayed(
            [&, i] {
                std::lock_guard<std::mutex> hold(mutex);
                order.push_back(i);
            },
            20);
    }
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> hold(mutex);
        return order.size() == kTasks;
    }));
    for (int i = 0; i < kTasks; ++i) EXPECT_EQ(order[i], i);
}

TEST(TaskManagerTest, CancelRemovesOnlyTasksStillWaiting) {
    auto manager = CreateTaskManager();
    std::atomic<int> cancelled_ran{0};
    std::atomic<int> moved_ran{0};
    auto token = std::make_shared<int>(0);
    const std::uint64_t waiting =
        manager->PostDelayed([&cancelled_ran, token] { ++cancelled_ran; }, kOneHour);
    // Cancel counts only ids it removed: the unknown 999999 adds nothing, so the answer is 1.
    EXPECT_EQ(manager->Cancel({waiting, 999999}), 1u);
    // A use count of 1 shows the manager destroyed its copy of the closure rather than just
    // skipping it.
    EXPECT_EQ(token.use_count(), 1) << "the cancelled task was destroyed";
    EXPECT_EQ(manager->Cancel({waiting}), 0u);

    Common::Event gate(true, false);
    std::atomic<bool> started{false};
    const std::uint64_t moved = manager->PostDelayed(
        [&] {
            started = true;
            gate.Wait(kLongWait);
            ++moved_ran;
        },
        1);
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
    // Once a task has started it is no longer waiting, so Cancel removes nothing and the task
    // still finishes.
    EXPECT_EQ(manager->Cancel({moved}), 0u) << "a running task is not affected";
    gate.Set();
    EXPECT_TRUE(WaitUntil([&] { return moved_ran.load() == 1; }));
    EXPECT_EQ(cancelled_ran.load(), 0);
}

// Each PostDelayed given a set first drops every id that is no longer waiting, then adds the new
// id. Trace: {cancelled, later}, then cancel, then a post gives {later, next}; after soon has run,
// the next post gives {later, next, last}.
TEST(TaskManagerTest, IdSetKeepsOnlyTheCallersWaitingTasks) {
    auto manager = CreateTaskManager();
    std::atomic<int> ran{0};
    std::set<std::uint64_t> ids;
    const std::uint64_t cancelled = manager->PostDelayed([] {}, kOneHour, &ids);
    const std::uint64_t later = manager->PostDelayed([] {}, kOneHour, &ids);
    EXPECT_EQ(ids, std::set<std::uint64_t>({cancelled, later}));
    manager->Cancel({cancelled});
    const std::uint64_t next = manager->PostDelayed([] {}, kOneHour, &ids);
    EXPECT_EQ(ids, std::set<std::uint64_t>({later, next})) << "a cancelled task leaves the set";
    // A task that has become due leaves it too, whenever the timer took it.
    const std::uint64_t soon = manager->PostDelayed([&ran] { ++ran; }, 1, &ids);
    EXPECT_NE(soon, 0u);
    ASSERT_TRUE(WaitUntil([&] { return ran.load() == 1; }));
    const std::uint64_t last = manager->PostDelayed([] {}, kOneHour, &ids);
    EXPECT_EQ(ids, std::set<std::uint64_t>({later, next, last}));
    // The hour-long tasks left in the set are cancelled before the manager goes away.
    manager->Cancel(ids);
}

TEST(TaskManagerTest, ExpediteRunsEveryDelayedTaskAtOnce) {
    auto manager = CreateTaskManager();
    std::atomic<int> ran{0};
    manager->PostDelayed([&ran] { ++ran; }, kOneHour);
    // Expediting makes waiting tasks due now and stays in effect, so a task posted later with an
    // hour's delay also runs at once.
    manager->ExpediteDelayed();
    EXPECT_TRUE(WaitUntil([&] { return ran.load() == 1; }));
    manager->PostDelayed([&ran] { ++ran; }, kOneHour);
    EXPECT_TRUE(WaitUntil([&] { return ran.load() == 2; })) << "also tasks posted later";
}

TEST(TaskManagerTest, ReleaseWaitsForThreadsAndDropsTasksNotDue) {
    const std::uint32_t before = BusyPoolThreads();
    auto token = std::make_shared<int>(0);
    std::atomic<int> ran{0};
    {
        auto manager = CreateTaskManager();
        // A new manager holds kWorkers + 1 pool threads until it is released.
        EXPECT_EQ(BusyPoolThreads(), before + kWorkers + 1);
        manager->PostDelayed([&ran, token] { ++ran; }, 10 * 60 * 1000);
    }
    EXPECT_EQ(BusyPoolThreads(), before) << "every thread of the manager has ended";
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(token.use_count(), 1) << "the task not yet due was destroyed";
}

// Release runs queued tasks and what they post during it: 100 tasks each post one more, giving
// 200. The tasks capture a raw pointer because a shared_ptr inside them would keep the manager
// alive past the block.
TEST(TaskManagerTest, QueuedTasksAndWhatTheyPostRunBeforeReleaseReturns) {
    std::atomic<int> ran{0};
    {
        auto manager = CreateTaskManager();
        TaskManager* raw = manager.get();
        for (int i = 0; i < 100; ++i) {
            manager->Post([raw, &ran] {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                raw->Post([&ran] { ++ran; });
                ++ran;
            });
        }
    }
    EXPECT_EQ(ran.load(), 200);
}

TEST(TaskManagerTest, DueDelayedTasksRunBeforeTheStop) {
    std::atomic<int> ran{0};
    {
        auto manager = CreateTaskManager();
        manager->PostDelayed([&ran] { ++ran; }, 1);
        manager->ExpediteDelayed();
        manager->PostDelayed([&ran] { ++ran; }, kOneHour);  // due at once: expedited
    }
    // Both ran: release drops only tasks that are not yet due, and the expedited ones were due.
    EXPECT_EQ(ran.load(), 2);
}

TEST(TaskManagerTest, WorkersGoOnAfterTasksThrow) {
    auto manager = CreateTaskManager();
    std::atomic<int> ran{0};
    for (int i = 0; i < 100; ++i) {
        // Each round throws a standard exception and a Common::Error, then counts; reaching 100
        // means neither kind of throw ended a worker.
        manager->Post([] { throw std::runtime_error("task failed"); });
        manager->Post([] {
            Common::Error(0x40001, Common::MakeErrorLocation("core/test", "Task", 1)).Throw();
        });
        manager->Post([&ran] { ++ran; });
    }
    EXPECT_TRUE(WaitUntil([&] { return ran.load() == 100; }));
}

TEST(TaskManagerTest, LastOwnerReleasedOnItsOwnWorkerNeitherHangsNorLeaks) {
    const std::uint32_t before = BusyPoolThreads();
    std::atomic<bool> released{false};
    {
        auto manager = CreateTaskManager();
        // The only remaining owner lives on the heap and is deleted inside a task, so the manager
        // is destroyed on one of its own workers, which it cannot wait for; its threads must then
        // end on their own.
        auto* holder = new std::shared_ptr<TaskManager>(manager);
        manager.reset();
        (*holder)->Post([holder, &released] {
            delete holder;  // the last outside owner, released on a worker
            released = true;
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return released.load(); }));
    EXPECT_TRUE(WaitUntil([&] { return BusyPoolThreads() == before; }))
        << "the manager's threads ended by themselves";
}

TEST(TaskManagerTest, SetThreadCountOnlyAddsWorkers) {
    const std::uint32_t before = BusyPoolThreads();
    auto manager = CreateTaskManager();
    // 40 grows 32 workers to 40, so the pool counts before + 41; asking for 2 afterwards removes
    // none.
    manager->SetThreadCount(40);
    EXPECT_EQ(BusyPoolThreads(), before + 41);
    manager->SetThreadCount(2);
    EXPECT_EQ(BusyPoolThreads(), before + 41);
    std::atomic<int> ran{0};
    for (int i = 0; i < 50; ++i) manager->Post([&ran] { ++ran; });
    EXPECT_TRUE(WaitUntil([&] { return ran.load() == 50; }));
}

TEST(RunDetachedTest, RunsOnceOnAnotherThreadAndSwallowsErrors) {
    std::atomic<int> ran{0};
    std::atomic<bool> other_thread{false};
    const std::thread::id caller = std::this_thread::get_id();
    // The first call checks that the function runs once on a thread other than the caller's; the
    // second throws, and the test goes on.
    RunDetached([&] {
        other_thread = std::this_thread::get_id() != caller;
        ++ran;
    });
    RunDetached([] { throw std::runtime_error("detached failure"); });
    ASSERT_TRUE(WaitUntil([&] { return ran.load() == 1; }));
    EXPECT_TRUE(other_thread.load());
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZOV_UNDER_SANITIZER 1
#endif

// With room for only a few thread stacks, making a manager fails; the
// threads it had started must be gone before the error reaches the caller.
TEST(TaskManagerDeathTest, FailedCreationStopsTheThreadsItStarted) {
#ifdef ZOV_UNDER_SANITIZER
    GTEST_SKIP() << "an address-space limit does not suit the sanitizers";
#else
    // The threadsafe style runs the child as a fresh execution of the test binary instead of
    // forking a process that already holds threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::uint32_t before = BusyPoolThreads();
            rlimit limit{};
            getrlimit(RLIMIT_AS, &limit);
            // Room for about ten more 8 MiB stacks above what is mapped now.
            long long mapped = 0;
            if (FILE* file = std::fopen("/proc/self/statm", "r")) {
                long long pages = 0;
                // The first field of statm is the program size in pages; 4096 bytes per page is
                // assumed.
                if (std::fscanf(file, "%lld", &pages) == 1) mapped = pages * 4096;
                std::fclose(file);
            }
            limit.rlim_cur = static_cast<rlim_t>(mapped + 10 * 8 * 1024 * 1024);
            setrlimit(RLIMIT_AS, &limit);
            bool failed = false;
            try {
                // The limit leaves room above what is mapped for about ten 8 MiB stacks
                // (83,886,080 bytes), while a manager starts kWorkers + 1 threads, so creation
                // fails part way; only error code 7, with the busy count back at its start, exits
                // 0.
                auto manager = CreateTaskManager();
            } catch (const Common::Error& error) {
                failed = error.Code() == 7;
            }
            std::exit(failed && BusyPoolThreads() == before ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace Storage
}  // namespace Network
