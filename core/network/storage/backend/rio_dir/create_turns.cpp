#include "core/network/storage/backend/rio_dir/create_turns.h"

#include <deque>
#include <map>
#include <optional>
#include <utility>

#include "core/common/recursive_mutex.h"
#include "core/common/text_conversion.h"
#include "core/network/storage/common/dir_path.h"
#include "core/network/storage/common/task.h"

namespace Network {
namespace Storage {
namespace Backend {

namespace {

class CreateTurnsImpl final : public CreateTurns, public std::enable_shared_from_this<CreateTurnsImpl> {
public:
    explicit CreateTurnsImpl(std::weak_ptr<TaskManager> manager) : manager_(std::move(manager)) {}

    void Run(const std::u16string& key, ZovTask task) override {
        try {
            Common::RecursiveMutexLocker hold(mutex_);
            auto [turn, first] = waiting_.try_emplace(key);
            if (!first) {
                turn->second.push_back(std::move(task));
                return;
            }
        } catch (...) {
            // Neither in progress nor waiting: the task ends here.
            const Common::Error error = ErrorOfCurrentException();
            task.TakeCall();
            task.Complete(error);
            return;
        }
        TakeTurns(key, std::move(task));
    }

private:
    // Runs the task's call, hands the turn on, then completes the task. A
    // next task that could not be posted takes its turn here instead.
    void TakeTurns(const std::u16string& key, ZovTask task) {
        std::optional<ZovTask> turn(std::move(task));
        while (turn) {
            const Common::Error result = turn->RunCall();
            std::optional<ZovTask> next = HandOn(key);
            turn->Complete(result);
            turn = std::move(next);
        }
    }

    // Ends the turn in progress of the key: the next waiting task is posted
    // and keeps the key in progress. Answers that task when it could not be
    // posted.
    std::optional<ZovTask> HandOn(const std::u16string& key) {
        std::optional<ZovTask> next;
        {
            Common::RecursiveMutexLocker hold(mutex_);
            auto turn = waiting_.find(key);
            if (turn->second.empty()) {
                waiting_.erase(turn);
                return std::nullopt;
            }
            next.emplace(std::move(turn->second.front()));
            turn->second.pop_front();
        }
        // Run on one of the manager's workers, so the manager is there.
        std::shared_ptr<TaskManager> manager = manager_.lock();
        if (manager == nullptr) return next;
        // The task is copied into the post, so that a post that throws
        // leaves it here to take its turn.
        try {
            manager->Post([self = shared_from_this(), key, task = *next]() mutable {
                self->TakeTurns(key, std::move(task));
            });
        } catch (...) {
            return next;
        }
        return std::nullopt;
    }

    const std::weak_ptr<TaskManager> manager_;
    Common::RecursiveMutex mutex_;
    // The keys in progress, each with the tasks waiting behind it in order.
    std::map<std::u16string, std::deque<ZovTask>> waiting_;  // guarded by mutex_
};

}  // namespace

std::shared_ptr<CreateTurns> CreateCreateTurns(std::weak_ptr<TaskManager> manager) {
    return std::make_shared<CreateTurnsImpl>(std::move(manager));
}

bool CreateTurnKey(const char* path, std::u16string* key) {
    std::u16string name;
    if (path == nullptr || !Common::Utf8ToUtf16(name, path)) return false;
    *key = MakeFullPath(u"/", name.c_str());
    return true;
}

}  // namespace Backend
}  // namespace Storage
}  // namespace Network
