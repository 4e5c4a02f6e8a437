#include "core/network/storage/backend/rio_dir/task_queue.h"

#include <cstring>
#include <new>
#include <utility>

#include "core/common/error_record.h"
#include "core/network/storage/backend/rio_dir/host_status.h"
#include "core/network/storage/common/task.h"

namespace Network {
namespace Storage {
namespace Backend {

namespace {

constexpr char kSource[] = "core/network/storage/backend/rio_dir/task_queue";
constexpr Common::ErrorLocation kPushSite = Common::MakeErrorLocation(kSource, "Push", 49);
// Calls that end by an exception other than Common::Error.
constexpr Common::ErrorLocation kCallFailedSite =
    Common::MakeErrorLocation(kSource, "RunCall", 101);

// The queue-full record keeps the limit in the message field.
std::uint64_t GetTaskLimit(const Common::ErrorRecord* record, const char* name) {
    if (name != nullptr && std::strcmp(name, "TaskLimit") == 0) {
        return Common::AsMessageRecord(record)->message;
    }
    return 0;
}

const char* GetTaskLimitFieldNames(const Common::ErrorRecord*) { return "TaskLimit,$module"; }

const Common::ErrorRecordOps kTaskLimitOps = {
    Common::DestroyErrorRecord, Common::CloneErrorRecordBySize, Common::GetNoMessage,
    GetTaskLimit,               Common::GetModuleString,        Common::GetNoWideString,
    GetTaskLimitFieldNames,
};

Common::Error TaskLimitError(std::uint64_t limit) {
    Common::ErrorRecord* record = Common::AllocateErrorRecord(
        sizeof(Common::MessageErrorRecord), BackendErrorCode::QueueFull, &kTaskLimitOps, kPushSite);
    if (record == nullptr) {
        record = Common::GetOutOfMemoryRecord();
        Common::RetainErrorRecord(record);
    } else {
        Common::AsMessageRecord(record)->message = limit;
    }
    return Common::Error::Adopt(record);
}

}  // namespace

Common::Error ErrorOfCurrentException() noexcept {
    try {
        throw;
    } catch (const Common::Error& error) {
        return error;
    } catch (const std::bad_alloc&) {
        return Common::MakeFileError(Common::FileErrorCode::OutOfMemory, kCallFailedSite);
    } catch (...) {
        return Common::MakeFileError(Common::FileErrorCode::InvalidUsage, kCallFailedSite);
    }
}

Common::Error ZovTask::RunCall() {
    Call call = std::move(call_);
    call_ = nullptr;
    Common::Error result;
    try {
        result = call();
    } catch (...) {
        result = ErrorOfCurrentException();
    }
    call = nullptr;
    return result;
}

void ZovTask::Complete(const Common::Error& result) const { done_(ctx_, ToHostStatus(result)); }

void ZovTask::operator()() { Complete(RunCall()); }

void ZovTask::PostCompletion(const Common::Error& result, TaskManager& manager) const {
    const int status = ToHostStatus(result);
    const zovfs_done_fn done = done_;
    void* const ctx = ctx_;
    manager.Post([done, ctx, status] { done(ctx, status); });
}

ZovTask ZovTask::TakeCall() {
    ZovTask taken(std::move(call_), done_, ctx_);
    call_ = nullptr;
    return taken;
}

std::shared_ptr<TaskQueue> TaskQueue::Create(std::weak_ptr<TaskManager> manager,
                                             std::uint64_t task_limit) {
    return std::shared_ptr<TaskQueue>(new TaskQueue(std::move(manager), task_limit));
}

Common::Error TaskQueue::Push(ZovTask task) {
    Common::RecursiveMutexLocker hold(mutex_);
    if (tasks_.size() >= task_limit_) return TaskLimitError(task_limit_);
    tasks_.push_back(std::move(task));
    if (tasks_.size() == 1) {
        try {
            Start();
        } catch (...) {
            // No run was posted: a task left queued would wedge the queue.
            tasks_.pop_back();
            throw;
        }
    }
    return Common::Error();
}

void TaskQueue::Start() {
    std::shared_ptr<TaskManager> manager = manager_.lock();
    if (manager == nullptr) return;  // the mount is gone
    manager->Post([queue = shared_from_this()] { queue->Run(); });
}

void TaskQueue::Run() {
    // The head stays queued while its call runs, so it counts against the
    // limit; only its call is taken out.
    ZovTask running = [this] {
        Common::RecursiveMutexLocker hold(mutex_);
        return tasks_.front().TakeCall();
    }();
    const Common::Error result = running.RunCall();
    std::deque<ZovTask> stranded;
    Common::Error not_started;
    {
        Common::RecursiveMutexLocker hold(mutex_);
        tasks_.pop_front();
        if (!tasks_.empty()) {
            try {
                Start();
            } catch (...) {
                // The next run could not be posted: the tasks behind this one
                // fail rather than wait for ever.
                not_started = ErrorOfCurrentException();
                stranded.swap(tasks_);
            }
        }
    }
    // Completed after the next run was posted: completions may overlap.
    running.Complete(result);
    for (ZovTask& task : stranded) {
        task.TakeCall();  // what the call held goes before the completion
        task.Complete(not_started);
    }
}

}  // namespace Backend
}  // namespace Storage
}  // namespace Network
