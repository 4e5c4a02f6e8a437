#ifndef CORE_NETWORK_STORAGE_BACKEND_RIO_DIR_CREATE_TURNS_H
#define CORE_NETWORK_STORAGE_BACKEND_RIO_DIR_CREATE_TURNS_H

#include <memory>
#include <string>

#include "core/network/storage/backend/rio_dir/task_queue.h"

namespace Network {
namespace Storage {

class TaskManager;

namespace Backend {

// The exclusive creates of one mount, taking turns by name. The store checks
// an exclusive create's condition without a lock, so two creates of one name
// that meet inside it could each make the file; within a mount they never
// meet. From its look-up of the name to the return of its create, at most
// one exclusive create of a name is in progress; the others of that name
// wait, holding no worker and no lock of the mount, and each is posted when
// the one before it has ended, to look the name up again for itself.
// Thread-safe.
class CreateTurns {
public:
    virtual ~CreateTurns() = default;

    // Called on a worker of the mount's task manager. Runs the task's call
    // now when no task of the key is in progress; otherwise parks the task
    // behind those of the key and returns. A call that has returned hands
    // the turn on (posting the next task of its key) before its completion
    // runs. Every task's call runs, and every task completes, exactly once.
    virtual void Run(const std::u16string& key, ZovTask task) = 0;
};

// Tasks waiting for their turn are posted through the manager's own
// reference, which runs what is posted while the mount drains at unmount.
std::shared_ptr<CreateTurns> CreateCreateTurns(std::weak_ptr<TaskManager> manager);

// The key of a create of this host path: the file's full path in the mount
// (so "a//b", "/a/b" and "./a/b" share it). False when the path is missing
// or not valid UTF-8; the open then fails by itself and takes no turn.
bool CreateTurnKey(const char* path, std::u16string* key);

}  // namespace Backend
}  // namespace Storage
}  // namespace Network

#endif
