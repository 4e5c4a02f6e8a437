/*
 * Lets one owner stop its tasks on a shared manager together. Submit posts wrappers that hold only
 * a weak reference to the event and run the task only if they can lock it. StopAndWait drops the
 * strong reference under the same mutex, cancels the delayed ids still waiting, and waits until
 * the last wrapper's release sets the event.
 */
#include "core/network/storage/common/task_group.h"

#include <utility>

#include "core/network/storage/common/task.h"

namespace Network {
namespace Storage {

TaskGroup::TaskGroup(std::shared_ptr<TaskManager> task_manager)
    : task_manager_(std::move(task_manager)),
      event_(true, false),
      // Frees nothing: the last running task's release sets the event.
      event_reference_(&event_, [](Common::Event* event) { event->Set(); }) {}

TaskGroup::~TaskGroup() = default;

void TaskGroup::Submit(const std::function<void()>& task, std::int64_t delay_ms) {
    Common::RecursiveMutexLocker hold(mutex_);
    if (event_reference_ == nullptr || !task) return;
    std::weak_ptr<Common::Event> running = event_reference_;
    auto wrapper = [running, task] {
        std::shared_ptr<Common::Event> held = running.lock();
        if (held == nullptr) return;  // the group has stopped
        task();
    };
    task_manager_->PostDelayed(wrapper, delay_ms, &pending_ids_);
}

void TaskGroup::StopAndWait() {
    std::set<std::uint64_t> pending;
    {
        Common::RecursiveMutexLocker hold(mutex_);
        if (event_reference_ == nullptr) return;
        // With no wrapper running, this reset sets the event at once.
        event_reference_.reset();
        pending.swap(pending_ids_);
    }
    if (!pending.empty()) task_manager_->Cancel(pending);
    event_.Wait();
}

}  // namespace Storage
}  // namespace Network
