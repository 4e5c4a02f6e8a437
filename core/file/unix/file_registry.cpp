// The registry's tables (files by identity, descriptors handed out) and its
// three entry points. Ownership of a descriptor is plain at every moment: it
// belongs to its caller while it is in the descriptor map, to its file object
// while it is parked, and it is closed exactly once, by RegistryClose or by
// the file object that holds it parked.

#include "core/file/unix/file_registry.h"

#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "core/file/unix/file_registry_file_object.h"

using file_registry::FileKey;
using file_registry::FileKeyLess;
using file_registry::FileObject;
using file_registry::LockMode;

namespace {

struct Descriptor {
    unsigned flags = 0;
    std::shared_ptr<FileObject> file;
    // One element, the descriptor, made when it was handed out: parking
    // moves this node into the file's queue, so a close never allocates.
    std::list<int> slot;
};

using FileMap = std::map<FileKey, std::shared_ptr<FileObject>, FileKeyLess>;
using DescriptorMap = std::map<int, Descriptor>;

struct Tables {
    // Plain, not recursive: guards both maps and the override below.
    std::mutex mutex;
    FileMap files;
    DescriptorMap descriptors;
    bool type_override = false;
    std::string type_override_prefix;
    std::uint64_t type_override_value = 0;
};

// Made on first use and never destroyed: threads may still use the registry
// while the process exits.
Tables& TheTables() {
    static Tables* const tables = new Tables();
    return *tables;
}

// 0 read-only, 1 write-only, 2 read-write.
int AccessIndex(int flags) { return (flags & O_RDWR) != 0 ? 2 : flags & 1; }

// Flags that make open do more than reach the file (create, truncate, refuse
// a link or a non-directory): such an open is never served from the parked
// descriptors.
constexpr int kOpenTimeFlags = O_CREAT | O_EXCL | O_TRUNC | O_NOFOLLOW | O_DIRECTORY;

int Fail(int error) {
    errno = error;
    return -1;
}

void SetFileSystem(FileKey& key, const struct statfs& info) {
    static_assert(sizeof info.f_fsid == sizeof key.fs_id, "the file system id is 8 bytes");
    std::memcpy(&key.fs_id, &info.f_fsid, sizeof key.fs_id);
    key.fs_type = static_cast<std::uint64_t>(info.f_type);
}

FileKey KeyOfPath(const struct stat& file, const char* path) {
    FileKey key;
    key.device = file.st_dev;
    key.inode = file.st_ino;
    struct statfs info;
    if (statfs(path, &info) == 0) SetFileSystem(key, info);
    return key;
}

// A descriptor-map entry made before it is needed, so that entering it
// later cannot fail.
DescriptorMap::node_type MakeDescriptorNode(unsigned flags) {
    DescriptorMap made;
    Descriptor& descriptor = made[-1];
    descriptor.flags = flags;
    descriptor.slot.push_back(-1);
    return made.extract(made.begin());
}

// Enters a descriptor handed out: no allocation, no failure.
void Enter(Tables& tables, DescriptorMap::node_type node, int fd, std::shared_ptr<FileObject> file) {
    node.key() = fd;
    node.mapped().slot.front() = fd;
    file->AddOpen();
    node.mapped().file = std::move(file);
    auto entered = tables.descriptors.insert(std::move(node));
    if (entered.inserted) return;
    // Only a descriptor closed behind the registry's back leaves its number
    // here, and the kernel has handed the number out again: the old record
    // goes, and its file object loses that descriptor.
    std::swap(entered.position->second, entered.node.mapped());
    const std::shared_ptr<FileObject>& old = entered.node.mapped().file;
    if (old->DropOpen()) {
        const auto file = tables.files.find(old->Key());
        if (file != tables.files.end() && file->second == old) tables.files.erase(file);
    }
}

// Hands out a parked descriptor of the file at path: its number, -1 with
// errno when the file cannot be reached, or -2 when nothing fits.
int Reuse(const char* path, int flags, DescriptorMap::node_type& node) {
    struct stat file;
    if (stat(path, &file) != 0) return -1;
    const FileKey key = KeyOfPath(file, path);
    Tables& tables = TheTables();
    std::lock_guard<std::mutex> hold(tables.mutex);
    const auto found = tables.files.find(key);
    if (found == tables.files.end()) return -2;
    std::shared_ptr<FileObject> object = found->second;
    std::list<int> slot;
    {
        std::lock_guard<Common::RecursiveMutex> hold_file(object->Mutex());
        if (!object->TakeParked(AccessIndex(flags), flags, slot)) return -2;
    }
    const int fd = slot.front();
    node.mapped().slot.swap(slot);
    Enter(tables, std::move(node), fd, std::move(object));
    return fd;
}

// Enters a descriptor just opened for the file at path; -1 (errno kept)
// when the open failed.
int EnterNew(int fd, const char* path, DescriptorMap::node_type& node) {
    if (fd < 0) return -1;
    struct stat file;
    if (fstat(fd, &file) != 0) {
        const int error = errno;
        close(fd);
        return Fail(error);
    }
    FileKey key;
    key.device = file.st_dev;
    key.inode = file.st_ino;
    struct statfs info;
    if (fstatfs(fd, &info) == 0) SetFileSystem(key, info);

    Tables& tables = TheTables();
    std::lock_guard<std::mutex> hold(tables.mutex);
    std::shared_ptr<FileObject> object;
    const auto found = tables.files.find(key);
    if (found != tables.files.end()) {
        object = found->second;
    } else {
        if (tables.type_override && std::strncmp(path, tables.type_override_prefix.c_str(),
                                                 tables.type_override_prefix.size()) == 0) {
            key.fs_type = tables.type_override_value;
        }
        try {
            object = file_registry::MakeFileObject(ChooseFileLockKind(key.fs_type, path), key);
            tables.files.emplace(key, object);
        } catch (const std::bad_alloc&) {
            // No descriptor of this process holds locks on a file the
            // registry does not know, so closing drops nothing of theirs.
            close(fd);
            return Fail(ENOMEM);
        }
    }
    Enter(tables, std::move(node), fd, std::move(object));
    return fd;
}

}  // namespace

int RegistryOpen(const char* path, int flags, unsigned mode) {
    try {
        DescriptorMap::node_type node = MakeDescriptorNode(static_cast<unsigned>(flags));
        if ((flags & kOpenTimeFlags) == 0) {
            const int fd = Reuse(path, flags, node);
            if (fd != -2) return fd;
        }
        return EnterNew(open(path, flags, mode), path, node);
    } catch (const std::bad_alloc&) {
        return Fail(ENOMEM);
    }
}

int RegistryOpenAt(int directory_fd, const char* name, const char* path, int flags, unsigned mode) {
    try {
        DescriptorMap::node_type node = MakeDescriptorNode(static_cast<unsigned>(flags));
        return EnterNew(openat(directory_fd, name, flags, mode), path, node);
    } catch (const std::bad_alloc&) {
        return Fail(ENOMEM);
    }
}

int RegistryLock(int fd, int command, struct flock* lock) {
    if (lock == nullptr) return Fail(EFAULT);
    if (lock->l_whence != SEEK_SET || (command != F_SETLK && command != F_SETLKW)) return Fail(EOPNOTSUPP);
    const std::int64_t start = lock->l_start;
    std::int64_t length = lock->l_len;
    if (start < 0 || length < 0) return Fail(EINVAL);
    if (length == 0) length = file_registry::kEndOfFile - start;
    if (length == 0 || length > file_registry::kEndOfFile - start) return Fail(EINVAL);
    const LockMode mode = lock->l_type == F_RDLCK   ? LockMode::kShared
                          : lock->l_type == F_WRLCK ? LockMode::kExclusive
                                                    : LockMode::kUnlock;
    try {
        Tables& tables = TheTables();
        std::unique_lock<std::mutex> hold(tables.mutex);
        const auto found = tables.descriptors.find(fd);
        if (found == tables.descriptors.end()) return Fail(EBADF);
        if (mode == LockMode::kUnlock) return found->second.file->ReleaseRange(fd, start, length);
        if (command == F_SETLK) return found->second.file->AcquireRange(fd, start, length, mode, false);
        // A waiting request keeps the file object alive itself and lets the
        // registry go on meanwhile.
        const std::shared_ptr<FileObject> object = found->second.file;
        hold.unlock();
        return object->AcquireRange(fd, start, length, mode, true);
    } catch (const std::bad_alloc&) {
        return Fail(ENOMEM);
    }
}

int RegistryClose(int fd) {
    // Nothing here allocates: a close always parks or closes.
    Tables& tables = TheTables();
    std::lock_guard<std::mutex> hold(tables.mutex);
    const auto found = tables.descriptors.find(fd);
    if (found == tables.descriptors.end()) return Fail(EBADF);
    Descriptor& descriptor = found->second;
    FileObject& object = *descriptor.file;
    {
        std::lock_guard<Common::RecursiveMutex> hold_file(object.Mutex());
        object.ReleaseDescriptor(fd);
        if (object.HoldsNoRanges()) {
            // Nobody's lock depends on the file staying open any more.
            object.CloseParked();
            close(fd);
        } else {
            // A close would drop the locks that other descriptors still hold.
            object.Park(AccessIndex(static_cast<int>(descriptor.flags)), descriptor.slot);
        }
    }
    if (object.DropOpen()) {
        const auto file = tables.files.find(object.Key());
        if (file != tables.files.end() && file->second.get() == &object) tables.files.erase(file);
    }
    tables.descriptors.erase(found);
    return 0;
}

namespace internal {

void SetFileSystemTypeOverride(const char* path_prefix, std::uint64_t file_system_type) {
    Tables& tables = TheTables();
    std::lock_guard<std::mutex> hold(tables.mutex);
    tables.type_override = path_prefix != nullptr;
    tables.type_override_prefix = path_prefix != nullptr ? path_prefix : "";
    tables.type_override_value = file_system_type;
}

bool InspectFile(int fd, FileState& state) {
    Tables& tables = TheTables();
    std::lock_guard<std::mutex> hold(tables.mutex);
    const auto found = tables.descriptors.find(fd);
    if (found == tables.descriptors.end()) return false;
    FileObject& object = *found->second.file;
    std::lock_guard<Common::RecursiveMutex> hold_file(object.Mutex());
    state.kind = object.Kind();
    state.held_ranges = object.RangeCount();
    state.parked_descriptors = object.ParkedCount();
    state.queued_requests = object.QueuedCount();
    return true;
}

}  // namespace internal
