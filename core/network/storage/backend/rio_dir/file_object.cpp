/*
 * Supplies the defaults for every handle object. Each file operation answers an InvalidUsage file
 * error that records this source and the operation's name, so a subclass overrides only what its
 * kind of object supports. The handle is the object's own address, and an object is a file unless
 * a subclass says otherwise. A host call is queued only when the object was built with a queue.
 * InvalidFileObject replaces only the push and answers the error it was made with, so nothing is
 * ever queued on it.
 */
#include "core/network/storage/backend/rio_dir/file_object.h"

#include <utility>

namespace Network {
namespace Storage {
namespace Backend {

namespace {

constexpr char kSource[] = "core/network/storage/backend/rio_dir/file_object";

Common::Error InvalidUsage(const char* function, std::uint32_t line) {
    return Common::MakeFileError(Common::FileErrorCode::InvalidUsage,
                                 Common::MakeErrorLocation(kSource, function, line));
}

}  // namespace

FileObject::FileObject(std::weak_ptr<TaskManager> manager, std::uint64_t queue_limit)
    : queue_(TaskQueue::Create(std::move(manager), queue_limit)) {}

FileObject::~FileObject() = default;

// The address is widened to 64 bits through uintptr_t, so two live objects never share a handle.
std::uint64_t FileObject::GetHandle() const { return reinterpret_cast<std::uintptr_t>(this); }

bool FileObject::IsDirectory() const { return false; }

Common::Error FileObject::PushTask(ZovTask task) {
    // Only the protected constructor that takes a manager makes a queue; the default constructor
    // leaves queue_ null.
    if (queue_ == nullptr) return InvalidUsage("PushTask", 72);
    return queue_->Push(std::move(task));
}

Common::Error FileObject::Read(void*, std::uint64_t, std::uint64_t, std::uint64_t*) {
    return InvalidUsage("Read", 77);
}

Common::Error FileObject::Append(const void*, std::uint64_t, std::uint8_t,
                                 zovfs_append_status_t*) {
    return InvalidUsage("Append", 82);
}

Common::Error FileObject::Pad(std::uint64_t*) { return InvalidUsage("Pad", 87); }

Common::Error FileObject::Sync() { return InvalidUsage("Sync", 92); }

// The call is virtual, so a subclass that overrides Sync but not SyncForClose gets its own Sync
// here, and a plain FileObject still answers InvalidUsage.
Common::Error FileObject::SyncForClose() { return Sync(); }

Common::Error FileObject::Size(std::uint64_t*) { return InvalidUsage("Size", 97); }

Common::Error FileObject::Write(const void*, std::uint64_t, std::uint64_t, std::uint64_t*) {
    return InvalidUsage("Write", 102);
}

Common::Error FileObject::Truncate(std::uint64_t) { return InvalidUsage("Truncate", 107); }

Common::Error FileObject::Lock(std::uint32_t) { return InvalidUsage("Lock", 112); }

Common::Error FileObject::Sparse(const std::uint64_t*, std::uint64_t) {
    return InvalidUsage("Sparse", 117);
}

Common::Error FileObject::ReadDir(zovfs_readdir_status_t*) { return InvalidUsage("ReadDir", 122); }

Common::Error FileObject::GetAllocInfo(zovfs_alloc_status_t*) {
    return InvalidUsage("GetAllocInfo", 127);
}

// The task is dropped unrun, so every call on this object fails with the stored error.
Common::Error InvalidFileObject::PushTask(ZovTask) { return error_; }

}  // namespace Backend
}  // namespace Storage
}  // namespace Network
