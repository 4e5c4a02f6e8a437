#include "core/network/storage/common/task.h"

#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/common/current_time.h"
#include "core/common/error.h"
#include "core/common/recursive_mutex.h"
#include "core/common/semaphore.h"
#include "core/common/thread.h"
#include "core/common/thread_pool.h"
#include "core/common/trace.h"

namespace Network {
namespace Storage {

namespace {

constexpr char kSource[] = "core/network/storage/common/task";
constexpr std::uint64_t kWorkerCount = 32;
constexpr std::uint32_t kLongestTimerWait = 0xFFFFFFFE;

using Task = std::function<void()>;

// The manager whose thread this is, so that a release made on one of its
// own threads does not wait for itself.
thread_local const void* t_current_manager = nullptr;

class ThreadPoolTaskManager final : public TaskManager {
public:
    ThreadPoolTaskManager() = default;
    ~ThreadPoolTaskManager() override = default;

    void Post(const Task& task) override {
        if (!task) return;
        Common::RecursiveMutexLocker hold(queue_mutex_);
        fifo_.push_back(task);
        work_.Signal();
    }

    std::uint64_t PostDelayed(const Task& task, std::int64_t delay_ms,
                              std::set<std::uint64_t>* ids) override {
        if (!task) return 0;
        if (delay_ms < 1) {
            Post(task);
            return 0;
        }
        return EnterDelayed(task, delay_ms, ids);
    }

    std::uint64_t Cancel(const std::set<std::uint64_t>& ids) override {
        std::vector<Task> removed;
        {
            Common::RecursiveMutexLocker hold(queue_mutex_);
            for (std::uint64_t id : ids) {
                auto found = pending_.find(id);
                if (found == pending_.end()) continue;
                removed.push_back(std::move(found->second));
                pending_.erase(found);
            }
            // The due index keeps the entries; the timer drops them.
            if (!removed.empty()) timer_.Signal();
        }
        // Destroyed outside the lock: a task's destructor may post.
        const std::uint64_t count = removed.size();
        removed.clear();
        return count;
    }

    void SetThreadCount(std::uint64_t count) override {
        Common::RecursiveMutexLocker hold(thread_mutex_);
        wanted_workers_ = count;
        EnsureThreads();
    }

    void ExpediteDelayed() override {
        Common::RecursiveMutexLocker hold(queue_mutex_);
        expedite_ = true;
        timer_.Signal();
    }

    // Starts the missing workers, then the timer.
    void EnsureThreads() {
        Common::RecursiveMutexLocker hold(thread_mutex_);
        while (workers_.size() < wanted_workers_) {
            workers_.push_back(StartThread(ThreadEntry<&ThreadPoolTaskManager::WorkerLoop>));
        }
        if (timer_thread_ == nullptr) {
            timer_thread_ = StartThread(ThreadEntry<&ThreadPoolTaskManager::TimerLoop>);
        }
    }

    // Sends the stop marker after every task queued so far and, unless
    // called on one of this manager's own threads, waits until all of them
    // have ended.
    void StopThreads() {
        std::vector<std::shared_ptr<Common::ThreadAccessor>> threads;
        {
            Common::RecursiveMutexLocker hold(thread_mutex_);
            if (timer_thread_ != nullptr) {
                // Through the timer, so the delayed tasks due by then go first.
                EnterDelayed(Task(), 1, nullptr);
                threads.push_back(timer_thread_);
            } else {
                Common::RecursiveMutexLocker queue(queue_mutex_);
                fifo_.push_back(Task());
                work_.Signal();
            }
            threads.insert(threads.end(), workers_.begin(), workers_.end());
        }
        if (t_current_manager == this) return;  // the threads end by themselves
        for (const auto& thread : threads) thread->Wait();
    }

private:
    using Entry = std::uint32_t (*)(void*);

    std::shared_ptr<Common::ThreadAccessor> StartThread(Entry entry) {
        // Each thread holds the manager until its loop has ended.
        auto* self = new std::shared_ptr<ThreadPoolTaskManager>(
            std::static_pointer_cast<ThreadPoolTaskManager>(shared_from_this()));
        try {
            return Common::CreateThread(entry, self, Common::kPriorityNormal);
        } catch (...) {
            delete self;
            throw;
        }
    }

    // The body of a manager thread: runs the loop, then lets the manager go.
    template <void (ThreadPoolTaskManager::*Loop)()>
    static std::uint32_t ThreadEntry(void* argument) {
        std::unique_ptr<std::shared_ptr<ThreadPoolTaskManager>> self(
            static_cast<std::shared_ptr<ThreadPoolTaskManager>*>(argument));
        t_current_manager = self->get();
        ((**self).*Loop)();
        t_current_manager = nullptr;
        return 0;
    }

    std::uint64_t EnterDelayed(const Task& task, std::int64_t delay_ms,
                               std::set<std::uint64_t>* ids) {
        Common::RecursiveMutexLocker hold(queue_mutex_);
        if (++last_id_ == 0) last_id_ = 1;
        const std::uint64_t id = last_id_;
        pending_.emplace(id, task);
        due_.emplace(DueTime(delay_ms), id);
        if (ids != nullptr) {
            for (auto it = ids->begin(); it != ids->end();) {
                it = pending_.count(*it) != 0 ? std::next(it) : ids->erase(it);
            }
            ids->insert(id);
        }
        timer_.Signal();
        return id;
    }

    static std::int64_t DueTime(std::int64_t delay_ms) {
        const auto now = static_cast<std::int64_t>(Common::CurrentTimeMs());
        if (delay_ms > std::numeric_limits<std::int64_t>::max() - now) {
            return std::numeric_limits<std::int64_t>::max();
        }
        return now + delay_ms;
    }

    // Takes the next task of the FIFO; false when it is empty.
    bool TakeTask(Task& task) {
        Common::RecursiveMutexLocker hold(queue_mutex_);
        if (fifo_.empty()) return false;
        task = std::move(fifo_.front());
        fifo_.pop_front();
        return true;
    }

    static void RunTask(Task& task) {
        SafeExecute(task);
        task = nullptr;
    }

    void WorkerLoop() {
        Task task;
        for (;;) {
            work_.Wait();
            if (!TakeTask(task)) continue;
            if (task) {
                RunTask(task);
                continue;
            }
            break;  // the stop marker
        }
        // Drain: run what is left (and what those tasks post), then hand the
        // marker on to the next worker.
        for (;;) {
            work_.Wait(0u);
            {
                Common::RecursiveMutexLocker hold(queue_mutex_);
                if (fifo_.empty()) {
                    fifo_.push_back(Task());
                    work_.Signal();
                    return;
                }
                task = std::move(fifo_.front());
                fifo_.pop_front();
            }
            if (task) RunTask(task);
        }
    }

    void TimerLoop() {
        for (;;) {
            const auto now = static_cast<std::int64_t>(Common::CurrentTimeMs());
            bool stop_seen = false;
            bool waiting = false;
            std::int64_t wait_ms = 0;
            {
                Common::RecursiveMutexLocker hold(queue_mutex_);
                std::uint32_t moved = 0;
                while (!due_.empty()) {
                    const auto earliest = due_.begin();
                    const auto task = pending_.find(earliest->second);
                    if (task == pending_.end()) {  // cancelled
                        due_.erase(earliest);
                        continue;
                    }
                    if (!expedite_ && earliest->first > now) {
                        waiting = true;
                        wait_ms = earliest->first - now;
                        break;
                    }
                    if (!task->second) stop_seen = true;
                    fifo_.push_back(std::move(task->second));
                    pending_.erase(task);
                    due_.erase(earliest);
                    ++moved;
                }
                work_.SignalMany(moved);
            }
            if (stop_seen) return;
            if (!waiting) {
                timer_.Wait();
            } else {
                timer_.Wait(static_cast<std::uint32_t>(
                    wait_ms < kLongestTimerWait ? wait_ms : kLongestTimerWait));
            }
        }
    }

    Common::Semaphore work_{0};   // one count per task placed in the FIFO
    Common::Semaphore timer_{0};  // wakes the timer

    Common::RecursiveMutex queue_mutex_;
    std::deque<Task> fifo_;                         // guarded by queue_mutex_
    std::multimap<std::int64_t, std::uint64_t> due_;  // due time -> id, in posting order
    std::map<std::uint64_t, Task> pending_;        // delayed tasks still waiting
    bool expedite_ = false;
    std::uint64_t last_id_ = 0;

    Common::RecursiveMutex thread_mutex_;
    std::vector<std::shared_ptr<Common::ThreadAccessor>> workers_;  // guarded by thread_mutex_
    std::shared_ptr<Common::ThreadAccessor> timer_thread_;
    std::uint64_t wanted_workers_ = kWorkerCount;
};

// Traces from SafeExecute's handlers. The line is made only when tracing is
// on (an error's text costs allocations), and nothing thrown while making it
// leaves the handler: short of memory, the line is dropped.
template <typename WriteLine>
void TraceFromHandler(WriteLine write_line) noexcept {
    try {
        if (Common::GetTraceLevel() != Common::kTraceOff) write_line();
    } catch (...) {
    }
}

std::uint32_t RunDetachedEntry(void* argument) {
    std::unique_ptr<Task> task(static_cast<Task*>(argument));
    SafeExecute(*task);
    return 0;
}

}  // namespace

std::shared_ptr<TaskManager> CreateTaskManager() {
    auto manager = std::make_shared<ThreadPoolTaskManager>();
    try {
        manager->EnsureThreads();
    } catch (...) {
        // Nothing may keep running against a manager that is never handed out.
        manager->StopThreads();
        throw;
    }
    // Outside owners share this pointer; the last of them stops the threads.
    return std::shared_ptr<TaskManager>(manager.get(), [manager](TaskManager*) mutable {
        manager->StopThreads();
        manager.reset();
    });
}

void SafeExecute(const std::function<void()>& task) {
    try {
        task();
    } catch (const Common::Error& error) {
        TraceFromHandler([&error] {
            Common::Trace(Common::MakeErrorLocation(kSource, "SafeExecute", 368),
                          "Unexpected: '%s'", Common::ErrorToString(error).c_str());
        });
    } catch (const std::exception& exception) {
        TraceFromHandler([&exception] {
            Common::Trace(Common::MakeErrorLocation(kSource, "SafeExecute", 373),
                          "Unexpected std::exception: '%s'", exception.what());
        });
    } catch (...) {
        TraceFromHandler([] {
            Common::Trace(Common::MakeErrorLocation(kSource, "SafeExecute", 377),
                          "Unknown exception, rethrowing");
        });
        throw;
    }
}

void RunDetached(const std::function<void()>& task) {
    auto copy = std::make_unique<Task>(task);
    Common::CreateThread(RunDetachedEntry, copy.get(), Common::kPriorityNormal);
    copy.release();  // the thread owns it now
}

std::uint64_t GetCurrentTimeMs() { return Common::CurrentTimeMs(); }

}  // namespace Storage
}  // namespace Network
