#ifndef CORE_NETWORK_STORAGE_COMMON_TASK_GROUP_H
#define CORE_NETWORK_STORAGE_COMMON_TASK_GROUP_H

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include "core/common/event.h"
#include "core/common/recursive_mutex.h"

namespace Network {
namespace Storage {

class TaskManager;

// The background tasks of one owner on a shared task manager, stopped
// together: after StopAndWait no task of the group runs and none will
// start. Each running task holds a reference to the group's event, which
// is set when the last reference goes. Thread-safe.
class TaskGroup {
public:
    explicit TaskGroup(std::shared_ptr<TaskManager> task_manager);
    // Does not wait: owners call StopAndWait first.
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Runs the task after delay_ms milliseconds (below 1: at once). Dropped
    // once the group has stopped, and when empty.
    void Submit(const std::function<void()>& task, std::int64_t delay_ms);
    // Drops the delayed tasks not yet due and waits, without a time limit,
    // until the running ones have returned. Later calls do nothing.
    void StopAndWait();

private:
    std::shared_ptr<TaskManager> task_manager_;
    Common::Event event_;
    Common::RecursiveMutex mutex_;
    std::shared_ptr<Common::Event> event_reference_;  // guarded by mutex_; empty once stopped
    std::set<std::uint64_t> pending_ids_;              // guarded by mutex_
};

}  // namespace Storage
}  // namespace Network

#endif
