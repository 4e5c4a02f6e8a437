#ifndef CORE_NETWORK_STORAGE_BACKEND_RIO_DIR_TASK_QUEUE_H
#define CORE_NETWORK_STORAGE_BACKEND_RIO_DIR_TASK_QUEUE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "core/common/error.h"
#include "core/common/recursive_mutex.h"
#include "zovfs.h"

namespace Network {
namespace Storage {

class TaskManager;

namespace Backend {

// The error that stands for the exception being handled: a thrown
// Common::Error itself, std::bad_alloc as FileErrorCode::OutOfMemory,
// anything else as FileErrorCode::InvalidUsage. Call only inside a catch.
Common::Error ErrorOfCurrentException() noexcept;

// One host call: the operation bound to its arguments, and the host's
// completion callback with its context.
class ZovTask {
public:
    using Call = std::function<Common::Error()>;

    ZovTask(Call call, zovfs_done_fn done, void* ctx)
        : call_(std::move(call)), done_(done), ctx_(ctx) {}

    // Runs the call and answers its result. The call is destroyed before
    // this returns, so whatever it held is released before any completion
    // runs. A call that throws answers ErrorOfCurrentException instead.
    Common::Error RunCall();
    // Reports the result to the host: done(ctx, host status).
    void Complete(const Common::Error& result) const;
    // RunCall, then Complete.
    void operator()();
    // Posts the completion with this result to the manager, so that done
    // never runs on the host's thread.
    void PostCompletion(const Common::Error& result, TaskManager& manager) const;

    // The task without its call (for the queue, which runs the call apart).
    ZovTask TakeCall();

    zovfs_done_fn done() const { return done_; }
    void* ctx() const { return ctx_; }

private:
    Call call_;
    zovfs_done_fn done_;
    void* ctx_;
};

// The tasks of one handle. Their calls run one at a time, in push order, on
// the workers of the mount's task manager, with no worker ever waiting on
// the queue. The next call may start before the previous completion has
// run: calls are ordered, completions are not. Thread-safe.
class TaskQueue : public std::enable_shared_from_this<TaskQueue> {
public:
    // No limit in practice: a file's queue.
    static constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

    // The queue never keeps the task manager alive.
    static std::shared_ptr<TaskQueue> Create(std::weak_ptr<TaskManager> manager,
                                             std::uint64_t task_limit);

    // Appends the task (the running task counts against the limit). A full
    // queue answers BackendErrorCode::QueueFull with the field "TaskLimit"
    // and keeps nothing.
    Common::Error Push(ZovTask task);

private:
    TaskQueue(std::weak_ptr<TaskManager> manager, std::uint64_t task_limit)
        : manager_(std::move(manager)), task_limit_(task_limit) {}

    // Posts a run of the queue; called with mutex_ held.
    void Start();
    void Run();

    Common::RecursiveMutex mutex_;
    std::deque<ZovTask> tasks_;  // guarded by mutex_; the head runs or runs next
    std::weak_ptr<TaskManager> manager_;
    std::uint64_t task_limit_;
};

}  // namespace Backend
}  // namespace Storage
}  // namespace Network

#endif
