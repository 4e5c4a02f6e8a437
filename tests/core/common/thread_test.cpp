/*
 * Tests Thread directly: exit codes and timed waits, the signal mask of new threads, detaching on
 * destruction, the mapping of priority levels, Sleep, GetCurrentThreadId and Terminate. Gate and
 * DetachedGate hold a thread function until the test sets their release event, so the test can
 * observe a thread that is still running. EarlyWake replaces the timed wait inside WaitFor through
 * internal::SetThreadTimedWait to imitate a spurious wake-up.
 */
#include "core/common/thread.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "core/common/error.h"
#include "core/common/event.h"
#include "core/common/thread_internal.h"

namespace Common {
namespace {

// Bound for each gate wait, so even a gate that is never released lets its thread end.
constexpr std::uint32_t kLongWait = 10000;

// State shared with a thread function. release holds WaitAtGate, all_blocked is written by
// RecordSignalMask, and result is returned as the exit code.
struct Gate {
    Event release{true, false};
    std::atomic<bool> all_blocked{false};
    std::uint32_t result = 0;
};

std::uint32_t WaitAtGate(void* argument) {
    auto* gate = static_cast<Gate*>(argument);
    gate->release.Wait(kLongWait);
    return gate->result;
}

// True when every signal that can be blocked is blocked on this thread.
bool AllSignalsBlocked() {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    // A sample of common signals; if any one of them is unblocked the answer is false.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGCHLD}) {
        if (!sigismember(&mask, signal)) return false;
    }
    return true;
}

std::uint32_t RecordSignalMask(void* argument) {
    static_cast<Gate*>(argument)->all_blocked = AllSignalsBlocked();
    return 0;
}

// Makes the first timed wait of WaitFor return at once, as woken, while
// nothing has changed: a spurious wake-up. Installed while it lives.
class EarlyWake {
public:
    EarlyWake() {
        s_waits = 0;
        internal::SetThreadTimedWait(Wait);
    }
    ~EarlyWake() { internal::SetThreadTimedWait(nullptr); }
    EarlyWake(const EarlyWake&) = delete;
    EarlyWake& operator=(const EarlyWake&) = delete;

    int waits() const { return s_waits.load(); }

private:
    // Only the first call returns 0 without waiting. Later calls do the real timed wait, so the
    // call count shows whether WaitFor waited again.
    static int Wait(pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* deadline) {
        if (s_waits++ == 0) return 0;
        return pthread_cond_timedwait(condition, mutex, deadline);
    }

    // Static because Wait is installed as a plain function and can reach no object.
    static std::atomic<int> s_waits;
};

std::atomic<int> EarlyWake::s_waits{0};

TEST(ThreadTest, ExitCodeAndTimedWaitFollowTheFunction) {
    Gate gate;
    gate.result = 77;
    Thread thread(WaitAtGate, &gate);
    // Just after construction the gate still holds the function, so there is no exit code yet.
    EXPECT_EQ(thread.GetExitCode(), kNoExitCode);
    EXPECT_FALSE(thread.WaitFor(0));
    {
        // An early wake-up is not the end: the wait goes on until the
        // deadline and answers false. (Taking it for the end would join the
        // running thread, which ends only when its gate gives up waiting.)
        EarlyWake early;
        EXPECT_FALSE(thread.WaitFor(10)) << "the end was reported while the function ran";
        EXPECT_GE(early.waits(), 2) << "the wait did not go on after the early wake-up";
    }
    EXPECT_EQ(thread.GetExitCode(), kNoExitCode) << "the function still runs";
    gate.release.Set();
    EXPECT_TRUE(thread.WaitFor(kLongWait));
    EXPECT_EQ(thread.GetExitCode(), 77u);
    EXPECT_TRUE(thread.WaitFor(0)) << "a finished thread answers at once";
    thread.Wait();  // already joined: nothing happens
    EXPECT_EQ(thread.GetPriority(), kPriorityNormal) << "finished";
}

TEST(ThreadTest, StartsWithEverySignalBlockedAndLeavesTheCallersMask) {
    sigset_t empty;
    sigset_t before;
    sigemptyset(&empty);
    // The caller's mask is emptied first, so any blocked signal seen inside the thread must come
    // from Thread itself. The old mask is saved in before.
    pthread_sigmask(SIG_SETMASK, &empty, &before);
    Gate gate;
    {
        Thread thread(RecordSignalMask, &gate);
        thread.Wait();
    }
    sigset_t after;
    // Puts back the test thread's original mask and reads the one left behind by creating the
    // Thread, which must still be empty.
    pthread_sigmask(SIG_SETMASK, &before, &after);
    EXPECT_TRUE(gate.all_blocked.load());
    EXPECT_FALSE(sigismember(&after, SIGINT)) << "the caller's mask is restored";
    EXPECT_FALSE(sigismember(&after, SIGUSR1));
}

struct DetachedGate {
    Event release{true, false};
    std::atomic<bool> finished{false};
};

std::uint32_t WaitThenFinish(void* argument) {
    auto* gate = static_cast<DetachedGate*>(argument);
    gate->release.Wait(kLongWait);
    gate->finished = true;  // the last touch of the gate
    return 0;
}

TEST(ThreadTest, DestroyingARunningThreadDetachesIt) {
    DetachedGate gate;
    // Created and deleted by hand so that destruction happens while the function is still blocked
    // at its gate.
    auto* thread = new Thread(WaitThenFinish, &gate);
    delete thread;  // must neither wait nor crash; the thread goes on
    gate.release.Set();
    // The detached thread frees its state itself; the sanitizers check it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polled because a detached thread cannot be joined.
    while (!gate.finished && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(gate.finished.load());
}

TEST(ThreadTest, EveryLevelReadsBackAsLowestUnderAFlatPolicy) {
    Gate gate;
    Thread thread(WaitAtGate, &gate);
    int policy;
    sched_param parameters;
    ASSERT_EQ(pthread_getschedparam(thread.GetNativeHandle(), &policy, &parameters), 0);
    // When a policy's minimum equals its maximum no level can be told apart, so every level is
    // expected to read back as 0.
    if (sched_get_priority_min(policy) != sched_get_priority_max(policy)) {
        gate.release.Set();
        GTEST_SKIP() << "the default policy has a range of priorities here";
    }
    for (std::uint32_t level : {0u, 1u, 2u, 3u}) {
        thread.SetPriority(level);
        EXPECT_EQ(thread.GetPriority(), 0u) << level;
    }
    gate.release.Set();
    thread.Wait();
}

TEST(ThreadTest, LevelsMapOntoARangedPolicy) {
    Gate gate;
    Thread thread(WaitAtGate, &gate);
    sched_param parameters{};
    // Moves the running thread to SCHED_RR so that a range of priorities exists.
    parameters.sched_priority = sched_get_priority_min(SCHED_RR);
    if (pthread_setschedparam(thread.GetNativeHandle(), SCHED_RR, &parameters) != 0) {
        gate.release.Set();
        GTEST_SKIP() << "real-time scheduling is not permitted here";
    }
    // Each level is written with PriorityLevelToSched and read back with SchedToPriorityLevel.
    // Going from 3 down to 0 makes every row change the priority set by the row before.
    for (std::uint32_t level : {3u, 2u, 1u, 0u}) {
        PriorityLevelToSched(thread.GetNativeHandle(), level);
        EXPECT_EQ(SchedToPriorityLevel(thread.GetNativeHandle()), level) << level;
    }
    gate.release.Set();
    thread.Wait();
}

TEST(ThreadTest, SleepWaitsAtLeastTheTime) {
    const auto start = std::chrono::steady_clock::now();
    Sleep(15);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15));
    // GetCurrentThreadId must name the calling thread, just as pthread_self does.
    EXPECT_TRUE(pthread_equal(GetCurrentThreadId(), pthread_self()));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Defined in AddressSanitizer and ThreadSanitizer builds. It leaves out Spin and the body of the
// Terminate test.
#define ZOV_UNDER_SANITIZER 1
#endif

#ifndef ZOV_UNDER_SANITIZER
std::uint32_t Spin(void* argument) {
    auto* stop = static_cast<std::atomic<bool>*>(argument);
    // A busy loop that never waits, so only asynchronous cancellation can stop it. Relaxed order
    // is enough because the flag carries no other data.
    while (!stop->load(std::memory_order_relaxed)) {
    }
    return 5;
}
#endif

TEST(ThreadTest, TerminateCancelsARunningThread) {
#ifdef ZOV_UNDER_SANITIZER
    GTEST_SKIP() << "asynchronous cancellation is not run under the sanitizers";
#else
    std::atomic<bool> stop{false};
    Thread thread(Spin, &stop);
    thread.Terminate();
    // Right after Terminate returns, a zero WaitFor is expected to report that the thread has
    // ended.
    EXPECT_TRUE(thread.WaitFor(0));
    EXPECT_EQ(thread.GetExitCode(), kNoExitCode) << "the function never returned";
    // Set anyway, so the loop would end if the thread were somehow still spinning.
    stop = true;
#endif
}

}  // namespace
}  // namespace Common
