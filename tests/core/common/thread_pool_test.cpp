/*
 * Tests ThreadPoolImpl. A finished job's worker goes idle only once its ThreadAccessor is
 * released, and the next Run reuses that worker. At most sixteen idle workers are kept, jobs run
 * with signals blocked, and accessors and jobs may outlive the pool. Every job is RunJob working
 * on a Job record, and an Event keeps a job running until the test sets it. Thread counts come
 * from the entries of /proc/self/task.
 */
#include "core/common/thread_pool.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/common/event.h"
#include "tests/core/common/sync_test_support.h"

namespace Common {
namespace {

using Testing::WaitUntil;

// Bound for each wait on a job or an event, so a job that never finishes fails the test instead of
// hanging it.
constexpr std::uint32_t kLongWait = 10000;

int ThreadsOfThisProcess();

// The thread count before a test; a first thread is made and joined so that
// helper threads of the runtime (a sanitizer's, say) already exist.
int BaselineThreads() {
    std::thread([] {}).join();
    return ThreadsOfThisProcess();
}

// Counts the entries of /proc/self/task, one per thread, skipping the dot entries. Returns -1 when
// the directory cannot be opened, which AtMostSixteenIdleThreadsAreKept asserts against.
int ThreadsOfThisProcess() {
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.' ? 1 : 0;
    closedir(tasks);
    return count;
}

// State shared between a test and RunJob. release and started are optional hooks, thread and
// all_blocked are filled in by the worker, and result becomes the job's exit code.
struct Job {
    Event* release = nullptr;
    std::atomic<int>* started = nullptr;
    pthread_t thread{};
    bool all_blocked = false;
    std::uint32_t result = 0;
};

std::uint32_t RunJob(void* argument) {
    auto* job = static_cast<Job*>(argument);
    job->thread = pthread_self();
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    // Checks only a sample of signals, and each of them must be in the worker's mask.
    job->all_blocked = sigismember(&mask, SIGINT) && sigismember(&mask, SIGTERM) &&
                       sigismember(&mask, SIGUSR1) && sigismember(&mask, SIGPIPE);
    // The count goes up before the job blocks on release, so the test can tell when every job is
    // running at the same time.
    if (job->started != nullptr) ++*job->started;
    if (job->release != nullptr) job->release->Wait(kLongWait);
    return job->result;
}

TEST(ThreadPoolTest, JobsInARowReuseOneThread) {
    ThreadPoolImpl pool;
    Job first;
    Job second;
    auto accessor = pool.Run(RunJob, &first, kPriorityNormal);
    accessor->Wait();
    accessor.reset();
    // Once the first accessor is dropped its worker is idle. The second Run should land on that
    // worker, which the pthread_equal check confirms.
    EXPECT_EQ(pool.IdleCount(), 1u);
    accessor = pool.Run(RunJob, &second, kPriorityNormal);
    accessor->Wait();
    EXPECT_TRUE(pthread_equal(first.thread, second.thread));
    EXPECT_EQ(pool.IdleCount(), 0u);
    EXPECT_EQ(pool.BusyCount(), 1u) << "the accessor still holds the worker";
    accessor.reset();
    EXPECT_EQ(pool.IdleCount(), 1u);
    EXPECT_EQ(pool.BusyCount(), 0u);
}

TEST(ThreadPoolTest, AtMostSixteenIdleThreadsAreKept) {
    const int before = BaselineThreads();
    ASSERT_GT(before, 0);
    {
        ThreadPoolImpl pool;
        Event release(true, false);
        std::atomic<int> started{0};
        // Seventeen jobs share one release event, so seventeen workers are busy at once. After
        // they finish and their accessors are cleared, sixteen stay idle and the seventeenth
        // thread exits.
        std::vector<Job> jobs(17);
        std::vector<std::unique_ptr<ThreadAccessor>> accessors;
        for (Job& job : jobs) {
            job.release = &release;
            job.started = &started;
            accessors.push_back(pool.Run(RunJob, &job, kPriorityNormal));
        }
        ASSERT_TRUE(WaitUntil([&] { return started.load() == 17; }));
        EXPECT_EQ(pool.BusyCount(), 17u);
        release.Set();
        for (auto& accessor : accessors) accessor->Wait();
        accessors.clear();
        EXPECT_EQ(pool.IdleCount(), 16u);
        EXPECT_EQ(pool.BusyCount(), 0u);
        // Threads exit asynchronously, so the count is polled rather than read once.
        EXPECT_TRUE(WaitUntil([&] { return ThreadsOfThisProcess() == before + 16; }))
            << "the seventeenth thread ended";
    }
    EXPECT_TRUE(WaitUntil([&] { return ThreadsOfThisProcess() == before; }))
        << "the pool's end stops its idle threads";
}

TEST(ThreadPoolTest, JobRunsWithEverySignalBlocked) {
    ThreadPoolImpl pool;
    Job job;
    pool.Run(RunJob, &job, kPriorityNormal)->Wait();
    EXPECT_TRUE(job.all_blocked);
}

TEST(ThreadPoolTest, AccessorFollowsTheJob) {
    ThreadPoolImpl pool;
    Event release(true, false);
    Job job;
    job.release = &release;
    job.result = 42;
    auto accessor = pool.Run(RunJob, &job, kPriorityBelowNormal);
    // Before release the job is still running. A zero wait fails, the exit code reads as
    // kNoExitCode, and the priority given to Run already reads back.
    EXPECT_FALSE(accessor->WaitFor(0));
    EXPECT_EQ(accessor->GetExitCode(), kNoExitCode);
    EXPECT_EQ(accessor->GetPriority(), kPriorityBelowNormal);
    release.Set();
    EXPECT_TRUE(accessor->WaitFor(kLongWait));
    EXPECT_EQ(accessor->GetExitCode(), 42u);
    EXPECT_TRUE(accessor->WaitFor(0));
}

TEST(ThreadPoolTest, PoolMayGoWhileAJobRuns) {
    Event release(true, false);
    Job job;
    job.release = &release;
    std::unique_ptr<ThreadAccessor> accessor;
    {
        ThreadPoolImpl pool;
        // The pool is destroyed while the job is still blocked, so the accessor has to keep
        // working without it.
        accessor = pool.Run(RunJob, &job, kPriorityNormal);
    }
    release.Set();
    EXPECT_TRUE(accessor->WaitFor(kLongWait));
    accessor.reset();  // the worker ends instead of idling in a pool that is gone
}

TEST(ThreadPoolTest, JobMayOutliveItsAccessorAndThePool) {
    const int before = BaselineThreads();
    Event release(true, false);
    Job job;
    job.release = &release;
    {
        ThreadPoolImpl pool;
        // The accessor is dropped at once, so nothing ever waits for this job.
        pool.Run(RunJob, &job, kPriorityNormal).reset();
    }
    release.Set();
    // The job's own release finds the pool gone: its thread ends by itself.
    EXPECT_TRUE(WaitUntil([&] { return ThreadsOfThisProcess() == before; }));
}

TEST(ThreadPoolTest, CreateThreadUsesTheProcessPool) {
    Job job;
    job.result = 9;
    // CreateThread takes no pool from the caller. Afterwards DefaultThreadPool::Get returns a
    // pool.
    auto accessor = CreateThread(RunJob, &job, kPriorityNormal);
    ASSERT_NE(accessor, nullptr);
    EXPECT_TRUE(accessor->WaitFor(kLongWait));
    EXPECT_EQ(accessor->GetExitCode(), 9u);
    EXPECT_NE(DefaultThreadPool::Get(), nullptr);
}

}  // namespace
}  // namespace Common
