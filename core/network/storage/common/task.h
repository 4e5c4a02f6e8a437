#ifndef CORE_NETWORK_STORAGE_COMMON_TASK_H
#define CORE_NETWORK_STORAGE_COMMON_TASK_H

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

namespace Network {
namespace Storage {

// Runs tasks on a fixed crew of pooled threads: posted tasks start in FIFO
// order (and run in parallel), delayed tasks once their due time has come.
// Every operation may be called from any thread, tasks included. No lock is
// held while a task runs.
//
// The manager stops when its last outside owner (a pointer handed out by
// CreateTaskManager or copied from one) lets go: the tasks already posted,
// and the tasks they post while the crew drains, run; delayed tasks that are
// not yet due never run. That release returns after every thread of the
// manager has ended; made on one of the manager's own threads, it returns at
// once and the threads end by themselves. References obtained through
// shared_from_this keep the memory, not the threads.
class TaskManager : public std::enable_shared_from_this<TaskManager> {
public:
    virtual ~TaskManager() = default;

    // Queues the task; an empty function is ignored.
    virtual void Post(const std::function<void()>& task) = 0;
    // Runs the task after delay_ms milliseconds and answers its id (never
    // 0). A delay below 1 ms posts the task at once and answers 0, as does
    // an empty task (which is ignored). When ids is given, the new id is
    // added to it and the ids in it that no longer wait are removed, so the
    // set holds exactly the caller's delayed tasks still waiting.
    virtual std::uint64_t PostDelayed(const std::function<void()>& task, std::int64_t delay_ms,
                                      std::set<std::uint64_t>* ids = nullptr) = 0;
    // Removes the delayed tasks of these ids that still wait; answers how
    // many were removed. Tasks already queued or running are not affected.
    virtual std::uint64_t Cancel(const std::set<std::uint64_t>& ids) = 0;
    // Raises the number of worker threads; a smaller count stops none.
    virtual void SetThreadCount(std::uint64_t count) = 0;
    // From now on every delayed task is due at once, also later ones.
    virtual void ExpediteDelayed() = 0;
};

// A manager with 32 workers and a timer thread, all started at once. Throws
// Common::Error (CommonErrorCode::ThreadCreateFailed) when a thread cannot
// be made; the threads already started are stopped first.
std::shared_ptr<TaskManager> CreateTaskManager();

// Runs the task; a Common::Error or std::exception that escapes it is traced
// and swallowed, anything else is traced and rethrown.
void SafeExecute(const std::function<void()>& task);

// Runs the task once, through SafeExecute, on a pool thread of its own that
// nobody waits for. Throws Common::Error (CommonErrorCode::ThreadCreateFailed)
// when no thread can be had.
void RunDetached(const std::function<void()>& task);

// The managers' clock: wall-clock milliseconds since 1970.
std::uint64_t GetCurrentTimeMs();

}  // namespace Storage
}  // namespace Network

#endif
