#ifndef CORE_COMMON_THREAD_H
#define CORE_COMMON_THREAD_H

#include <pthread.h>

#include <cstdint>

namespace Common {

// A thread function: its result becomes the thread's exit code.
using ThreadFunction = std::uint32_t (*)(void* argument);

// Scheduling priority levels.
constexpr std::uint32_t kPriorityLowest = 0;
constexpr std::uint32_t kPriorityBelowNormal = 1;
constexpr std::uint32_t kPriorityNormal = 2;
constexpr std::uint32_t kPriorityHighest = 3;

// The exit code of a thread whose function has not returned.
constexpr std::uint32_t kNoExitCode = 0xFFFFFFFF;

// What the creator of a thread may do with it.
class ThreadAccessor {
public:
    virtual ~ThreadAccessor() = default;
    // Blocks until the thread function has returned.
    virtual void Wait() = 0;
    // True when the function returned within ms milliseconds.
    virtual bool WaitFor(std::uint32_t ms) = 0;
    // Ends the thread at once (asynchronous cancellation; unsafe for threads
    // that hold locks or resources). Nothing in the library calls it.
    virtual void Terminate() = 0;
    virtual pthread_t GetNativeHandle() = 0;
    virtual void SetPriority(std::uint32_t level) = 0;
    virtual std::uint32_t GetPriority() = 0;
    // The function's result; kNoExitCode until it has returned.
    virtual std::uint32_t GetExitCode() = 0;
};

struct ThreadState;

// One POSIX thread that starts with every signal blocked. Destroying the
// object detaches a thread that was not waited for. Construction throws
// Common::Error (CommonErrorCode::ThreadCreateFailed, errno as reason) when
// the thread cannot be made.
class Thread final : public ThreadAccessor {
public:
    Thread(ThreadFunction function, void* argument);
    ~Thread() override;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void Wait() override;
    bool WaitFor(std::uint32_t ms) override;
    void Terminate() override;
    pthread_t GetNativeHandle() override;
    void SetPriority(std::uint32_t level) override;
    std::uint32_t GetPriority() override;
    std::uint32_t GetExitCode() override;

private:
    ThreadState* state_;
};

// Maps a priority level onto the thread's scheduling policy: 0 its minimum,
// 1 just below the middle, 2 the middle, 3 its maximum; other values keep
// the priority. Failures are ignored.
void PriorityLevelToSched(pthread_t thread, std::uint32_t level);
// The level of the thread's current priority (2 when it cannot be read).
std::uint32_t SchedToPriorityLevel(pthread_t thread);

// Sleeps ms milliseconds, resuming after interruptions.
void Sleep(std::uint32_t ms);
pthread_t GetCurrentThreadId();

}  // namespace Common

#endif
