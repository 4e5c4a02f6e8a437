#include "core/common/thread.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "core/common/error.h"
#include "core/common/thread_internal.h"
#include "core/common/unix/deadline.h"

namespace Common {

namespace {

constexpr char kSource[] = "core/common/unix/thread_unix";

// Null but in tests.
std::atomic<internal::ThreadTimedWait> g_timed_wait{nullptr};

int TimedWait(pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* deadline) {
    const internal::ThreadTimedWait wait = g_timed_wait.load();
    return wait != nullptr ? wait(condition, mutex, deadline)
                           : pthread_cond_timedwait(condition, mutex, deadline);
}

}  // namespace

// Shared by the Thread object and its running thread; whoever drops the last
// reference frees it.
struct ThreadState {
    pthread_t handle = 0;  // 0 once joined or never started
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
    std::atomic<std::uint64_t> refs{2};
    ThreadFunction function = nullptr;
    void* argument = nullptr;
    std::uint32_t exit_code = kNoExitCode;  // guarded by mutex
    bool finished = false;                  // guarded by mutex
};

namespace {

void ReleaseState(ThreadState* state) {
    if (state->refs.fetch_sub(1) != 1) return;
    pthread_cond_destroy(&state->condition);
    pthread_mutex_destroy(&state->mutex);
    delete state;
}

class StateLock {
public:
    explicit StateLock(ThreadState* state) : state_(state) { pthread_mutex_lock(&state_->mutex); }
    ~StateLock() { pthread_mutex_unlock(&state_->mutex); }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    ThreadState* state_;
};

extern "C" void* ThreadEntry(void* argument) {
    auto* state = static_cast<ThreadState*>(argument);
    {
        StateLock hold(state);
        int ignored;
        pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, &ignored);
    }
    const std::uint32_t exit_code = state->function(state->argument);
    {
        StateLock hold(state);
        state->exit_code = exit_code;
        state->finished = true;
        pthread_cond_broadcast(&state->condition);
    }
    ReleaseState(state);
    return nullptr;
}

[[noreturn]] void ThrowCreateFailure(std::uint32_t line, int result) {
    Error error(CommonErrorCode::ThreadCreateFailed, MakeErrorLocation(kSource, "Thread", line));
    error.AddPosixError(result);
    error.Throw();
}

}  // namespace

Thread::Thread(ThreadFunction function, void* argument) : state_(new ThreadState) {
    state_->function = function;
    state_->argument = argument;

    // The new thread inherits the mask: it starts with every signal blocked,
    // so the host's signal handlers never run on it.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    int result = pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::uint32_t failed_line = 107;
    if (result == 0) {
        result = pthread_create(&state_->handle, nullptr, ThreadEntry, state_);
        failed_line = 119;
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    if (result != 0) {
        // Neither the thread nor this object will hold the state.
        delete state_;
        state_ = nullptr;
        ThrowCreateFailure(failed_line, result);
    }
}

Thread::~Thread() {
    pthread_t handle;
    {
        StateLock hold(state_);
        handle = state_->handle;
        state_->handle = 0;
    }
    if (handle != 0) pthread_detach(handle);
    ReleaseState(state_);
}

void Thread::Wait() {
    pthread_t handle;
    {
        StateLock hold(state_);
        // Waiting for the flag first lets several threads wait; one joins.
        while (!state_->finished) pthread_cond_wait(&state_->condition, &state_->mutex);
        handle = state_->handle;
        state_->handle = 0;
    }
    if (handle != 0) pthread_join(handle, nullptr);
}

bool Thread::WaitFor(std::uint32_t ms) {
    {
        StateLock hold(state_);
        const timespec deadline = WallClockDeadline(ms);
        // Spurious wake-ups must not end the wait early, nor turn it into a
        // join without limit: wait for the flag or the deadline.
        while (!state_->finished) {
            const int result = TimedWait(&state_->condition, &state_->mutex, &deadline);
            if (result == EINTR || result == 0) continue;
            return false;
        }
    }
    Wait();
    return true;
}

void Thread::Terminate() {
    pthread_mutex_lock(&state_->mutex);
    if (state_->finished) {
        pthread_mutex_unlock(&state_->mutex);
        return;
    }
    if (pthread_equal(state_->handle, pthread_self())) {
        state_->finished = true;
        pthread_cond_broadcast(&state_->condition);
        pthread_mutex_unlock(&state_->mutex);
        ReleaseState(state_);
        pthread_exit(nullptr);
    }
    // The thread takes the state mutex itself (to turn on asynchronous
    // cancellation, and to report its end): cancel and join it without
    // holding the mutex, or both would wait for ever.
    const pthread_t handle = state_->handle;
    state_->handle = 0;
    pthread_mutex_unlock(&state_->mutex);
    if (handle != 0) {
        pthread_cancel(handle);
        pthread_join(handle, nullptr);
    }
    pthread_mutex_lock(&state_->mutex);
    state_->finished = true;
    state_->refs.store(1);  // the cancelled thread's reference is gone
    pthread_cond_broadcast(&state_->condition);
    pthread_mutex_unlock(&state_->mutex);
}

pthread_t Thread::GetNativeHandle() {
    StateLock hold(state_);
    return state_->handle;
}

void Thread::SetPriority(std::uint32_t level) {
    StateLock hold(state_);
    if (!state_->finished) PriorityLevelToSched(state_->handle, level);
}

std::uint32_t Thread::GetPriority() {
    StateLock hold(state_);
    return state_->finished ? kPriorityNormal : SchedToPriorityLevel(state_->handle);
}

std::uint32_t Thread::GetExitCode() {
    StateLock hold(state_);
    return state_->exit_code;
}

void PriorityLevelToSched(pthread_t thread, std::uint32_t level) {
    int policy;
    sched_param parameters;
    if (pthread_getschedparam(thread, &policy, &parameters) != 0) return;
    const int lowest = sched_get_priority_min(policy);
    const int highest = sched_get_priority_max(policy);
    const int middle = (lowest + highest) / 2;
    switch (level) {
        case kPriorityLowest:
            parameters.sched_priority = lowest;
            break;
        case kPriorityBelowNormal:
            parameters.sched_priority = middle - 1;
            break;
        case kPriorityNormal:
            parameters.sched_priority = middle;
            break;
        case kPriorityHighest:
            parameters.sched_priority = highest;
            break;
        default:
            break;
    }
    pthread_setschedparam(thread, policy, &parameters);
}

std::uint32_t SchedToPriorityLevel(pthread_t thread) {
    int policy;
    sched_param parameters;
    if (pthread_getschedparam(thread, &policy, &parameters) != 0) return kPriorityNormal;
    const int lowest = sched_get_priority_min(policy);
    const int highest = sched_get_priority_max(policy);
    const int priority = parameters.sched_priority;
    if (priority <= lowest) return kPriorityLowest;
    if (priority < (lowest + highest) / 2) return kPriorityBelowNormal;
    if (priority >= highest) return kPriorityHighest;
    return kPriorityNormal;
}

void Sleep(std::uint32_t ms) {
    timespec remaining{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

pthread_t GetCurrentThreadId() { return pthread_self(); }

namespace internal {

void SetThreadTimedWait(ThreadTimedWait wait) { g_timed_wait.store(wait); }

}  // namespace internal

}  // namespace Common
