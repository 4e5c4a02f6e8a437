#ifndef CORE_NETWORK_STORAGE_BACKEND_RIO_DIR_MOUNT_MANAGER_H
#define CORE_NETWORK_STORAGE_BACKEND_RIO_DIR_MOUNT_MANAGER_H

#include <functional>
#include <memory>

#include "core/common/error.h"
#include "core/include/file/dir.h"
#include "zovfs.h"

namespace Network {
namespace Storage {

class TaskManager;

namespace Backend {

// Turns the mount parameters into the mount's root directory.
using RootReader = std::function<Common::Error(const zovfs_params_t& params, std::unique_ptr<rio_dir>& root)>;

// The mount: returns at once; on a library thread reads the root with the
// reader, makes the mount handler and fills the mount record (handle, the
// operation table, its size), then calls done(ctx, status) exactly once. A
// failed mount writes nothing and leaves nothing running.
void LaunchMount(const zovfs_params_t* params, zovfs_mount_t* mount, zovfs_done_fn done, void* ctx,
                 RootReader reader);
// The same on the given task manager, which the mount then owns in place of
// a new one: a failed mount has let it go before done is called.
void LaunchMount(const zovfs_params_t* params, zovfs_mount_t* mount, zovfs_done_fn done, void* ctx,
                 RootReader reader, std::shared_ptr<TaskManager> manager);

// The unmount: returns at once; on a library thread ends the mount unless
// handles are open (0x2850004, and the mount stays usable), then calls done.
void LaunchUnmount(const zovfs_mount_t* mount, zovfs_done_fn done, void* ctx);

// The table handed to hosts; one for all mounts.
const zovfs_ops_t& OperationTable();

namespace internal {

// For tests: the entries that look up a handle (the queued ones and fstat)
// call the hook on the host's thread as the last thing before they return,
// after the task is handed on. Null (the default) calls nothing.
using EntryHook = void (*)();
void SetEntryReturningHook(EntryHook hook);

}  // namespace internal

}  // namespace Backend
}  // namespace Storage
}  // namespace Network

#endif
