#ifndef CORE_NETWORK_STORAGE_BACKEND_RIO_DIR_MOUNT_HANDLER_H
#define CORE_NETWORK_STORAGE_BACKEND_RIO_DIR_MOUNT_HANDLER_H

#include <cstdint>
#include <memory>

#include "core/common/error.h"
#include "core/include/file/dir.h"
#include "zovfs.h"

namespace Network {
namespace Storage {

class TaskManager;

namespace Backend {

class CreateTurns;
class FileObject;

// The object behind a mount handle: the mount's root directory, the table of
// open handles with a count of open handles per path, and the mount's task
// manager. Paths are the host's NUL-terminated UTF-8; a path that is not
// valid UTF-8 is refused with the operation's own code and never reaches the
// directory. Every operation answers its result as an error value and
// throws nothing. Thread-safe: path operations run in parallel, each on a
// fresh directory object of the root.
class MountHandler {
public:
    virtual ~MountHandler() = default;

    // The handle's object; for a handle not in the table an object that
    // answers 0x40025 to every push.
    virtual std::shared_ptr<FileObject> GetFileObject(std::uint64_t handle) = 0;
    virtual TaskManager* GetTaskManager() = 0;
    // The turns that the mount's exclusive creates of one name take.
    virtual std::shared_ptr<CreateTurns> GetCreateTurns() = 0;
    virtual bool HasOpenHandles() = 0;

    // Opens (or creates) a file by the ZOVFS_* open flags; fh receives the
    // handle.
    virtual Common::Error Open(const char* path, std::uint32_t flags, std::uint64_t* fh) = 0;
    // Syncs and closes a file handle; busy (0x2850003) while a task holds it.
    virtual Common::Error Close(std::uint64_t fh) = 0;
    virtual Common::Error Rename(const char* src, const char* dst) = 0;
    virtual Common::Error Unlink(const char* path) = 0;
    virtual Common::Error RemoveDir(const char* path) = 0;
    virtual Common::Error MakeDir(const char* path) = 0;
    virtual Common::Error Stat(const char* path, zovfs_stat_t* stat) = 0;
    virtual Common::Error Stat(std::uint64_t handle, zovfs_stat_t* stat) = 0;
    // Opens a directory listing; dh receives the handle.
    virtual Common::Error GetDirIterator(const char* path, std::uint64_t* dh) = 0;
    virtual Common::Error CloseDirIterator(std::uint64_t dh) = 0;
    // Not supported: always 0x4000e.
    virtual Common::Error Clone(const char* src, const char* dst) = 0;
    // Renames unless the destination exists (0x2850011).
    virtual Common::Error RenameSafe(const char* src, const char* dst) = 0;
    // Copies fh1's file over fh2's file, then exchanges the two handles'
    // paths.
    virtual Common::Error Swap(std::uint64_t fh1, std::uint64_t fh2) = 0;
};

// The mount handler over the root directory; it shares the task manager
// with the handles' queues. Destroying it stops the task manager (after the
// tasks already queued), then releases the handles and the root.
std::unique_ptr<MountHandler> CreateMountHandler(std::unique_ptr<rio_dir> root,
                                                 std::shared_ptr<TaskManager> task_manager);

}  // namespace Backend
}  // namespace Storage
}  // namespace Network

#endif
