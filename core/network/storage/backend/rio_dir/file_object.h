#ifndef CORE_NETWORK_STORAGE_BACKEND_RIO_DIR_FILE_OBJECT_H
#define CORE_NETWORK_STORAGE_BACKEND_RIO_DIR_FILE_OBJECT_H

#include <cstdint>
#include <memory>

#include "core/common/error.h"
#include "core/network/storage/backend/rio_dir/task_queue.h"
#include "zovfs.h"

namespace Network {
namespace Storage {

class TaskManager;

namespace Backend {

// What a handle names: an open file, an open directory listing, or nothing.
// Owns the handle's task queue; the operations are what the queued host
// calls run, one at a time per handle. Every operation answers 0x4001f
// "Invalid usage." unless the kind of object supports it.
class FileObject {
public:
    virtual ~FileObject();
    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;

    // The handle the host knows the object by: its address.
    virtual std::uint64_t GetHandle() const;
    virtual bool IsDirectory() const;
    // Queues a host call; 0x4001f for an object without a queue.
    virtual Common::Error PushTask(ZovTask task);

    virtual Common::Error Read(void* buffer, std::uint64_t size, std::uint64_t offset,
                               std::uint64_t* bytes_read);
    virtual Common::Error Append(const void* buffer, std::uint64_t size, std::uint8_t flag,
                                 zovfs_append_status_t* status);
    virtual Common::Error Pad(std::uint64_t* out);
    virtual Common::Error Sync();
    // The sync of a close: as Sync, except that it answers busy (0x2850003)
    // at once when a task is inside an operation of the object, whose error
    // it must not take.
    virtual Common::Error SyncForClose();
    virtual Common::Error Size(std::uint64_t* size);
    virtual Common::Error Write(const void* buffer, std::uint64_t size, std::uint64_t offset,
                                std::uint64_t* written);
    virtual Common::Error Truncate(std::uint64_t size);
    virtual Common::Error Lock(std::uint32_t level);
    virtual Common::Error Sparse(const std::uint64_t* ranges, std::uint64_t count);
    virtual Common::Error ReadDir(zovfs_readdir_status_t* status);
    virtual Common::Error GetAllocInfo(zovfs_alloc_status_t* status);

protected:
    // With a queue of the given limit on the mount's task manager.
    FileObject(std::weak_ptr<TaskManager> manager, std::uint64_t queue_limit);
    // Without a queue.
    FileObject() = default;

private:
    std::shared_ptr<TaskQueue> queue_;
};

// Stands for a handle that names no open object: no task is ever queued on
// it, every push answers the error it holds.
class InvalidFileObject final : public FileObject {
public:
    explicit InvalidFileObject(Common::Error error) : error_(std::move(error)) {}
    Common::Error PushTask(ZovTask task) override;

private:
    Common::Error error_;
};

}  // namespace Backend
}  // namespace Storage
}  // namespace Network

#endif
