#ifndef CORE_COMMON_THREAD_POOL_H
#define CORE_COMMON_THREAD_POOL_H

#include <cstdint>
#include <memory>

#include "core/common/thread.h"

namespace Common {

struct PoolState;

// Runs thread functions on pooled threads: a finished worker waits idle and
// is reused, most recently idled first; at most kMaxIdleThreads are kept.
// Every pool thread starts with all signals blocked. Thread-safe.
class ThreadPoolImpl {
public:
    static constexpr std::uint32_t kMaxIdleThreads = 16;

    ThreadPoolImpl();
    // Stops the idle workers; busy ones finish their job and then end.
    virtual ~ThreadPoolImpl();
    ThreadPoolImpl(const ThreadPoolImpl&) = delete;
    ThreadPoolImpl& operator=(const ThreadPoolImpl&) = delete;

    // Runs function(argument) on an idle or a new worker. Deleting the
    // accessor neither stops nor waits for the job. Throws Common::Error
    // (CommonErrorCode::ThreadCreateFailed) when no thread can be made.
    std::unique_ptr<ThreadAccessor> StartThread(ThreadFunction function, void* argument,
                                                std::uint32_t priority);
    std::unique_ptr<ThreadAccessor> Run(ThreadFunction function, void* argument,
                                        std::uint32_t priority);

    std::uint32_t IdleCount() const;
    std::uint32_t BusyCount() const;

private:
    std::shared_ptr<PoolState> pool_;
};

// The process-wide pool, made on first use and destroyed at exit.
class DefaultThreadPool final : public ThreadPoolImpl {
public:
    // Null once the pool has been destroyed at process exit.
    static DefaultThreadPool* Get();
    ~DefaultThreadPool() override;
};

// Runs function(argument) on a thread of the process-wide pool. Throws
// Common::Error (CommonErrorCode::ThreadCreateFailed) when no thread is had,
// also after the pool has been destroyed at exit.
std::unique_ptr<ThreadAccessor> CreateThread(ThreadFunction function, void* argument,
                                             std::uint32_t priority);

}  // namespace Common

#endif
