// The three ways a file's ranges are locked at the operating-system level:
// fcntl record locks where the kernel keeps them (unlocking only what no
// other descriptor of ours covers), fcntl on a CIFS mount directory, where
// the server keeps them per handle, and flock elsewhere on CIFS, where only
// the whole file can be locked.

#include <sys/file.h>

#include <cerrno>
#include <cstring>

#include "core/file/unix/file_registry_file_object.h"

namespace file_registry {

namespace {

constexpr std::uint64_t kCifsType = 0xFF534D42;
constexpr char kMountDirectoryPrefix[] = "/tmp/.mnt_net_";
// The prefix and the six characters of the mount directory's own name.
constexpr std::size_t kMountDirectoryLength = sizeof kMountDirectoryPrefix - 1 + 6;

int RecordLock(int fd, std::int64_t start, std::int64_t length, LockMode mode, bool wait) {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = mode == LockMode::kUnlock ? F_UNLCK : mode == LockMode::kShared ? F_RDLCK : F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    // A range up to the end goes as 0, "up to the end" for the kernel too.
    lock.l_len = start + length == kEndOfFile ? 0 : length;
    return fcntl(fd, wait ? F_SETLKW : F_SETLK, &lock);
}

class PosixFileObject final : public FileObject {
public:
    using FileObject::FileObject;
    FileLockKind Kind() const override { return FileLockKind::kRecordLocks; }

protected:
    int LockRange(int fd, std::int64_t start, std::int64_t length, LockMode mode, bool wait) override {
        return RecordLock(fd, start, length, mode, wait);
    }
    // The kernel keeps one lock per process: parts that another descriptor
    // of ours still holds must stay locked.
    int UnlockRange(int fd, std::int64_t start, std::int64_t length) override {
        return UnlockUncovered(fd, start, length);
    }
};

class WindowsFileObject final : public FileObject {
public:
    using FileObject::FileObject;
    FileLockKind Kind() const override { return FileLockKind::kMountRecordLocks; }

protected:
    int LockRange(int fd, std::int64_t start, std::int64_t length, LockMode mode, bool wait) override {
        return RecordLock(fd, start, length, mode, wait);
    }
    int UnlockRange(int fd, std::int64_t start, std::int64_t length) override {
        return LockRange(fd, start, length, LockMode::kUnlock, false);
    }
};

class WindowsFileObjectNoRanges final : public FileObject {
public:
    using FileObject::FileObject;
    FileLockKind Kind() const override { return FileLockKind::kWholeFileLockOnly; }

protected:
    int LockRange(int fd, std::int64_t start, std::int64_t length, LockMode mode, bool wait) override {
        if (start != 0 || length != kEndOfFile) {
            errno = EOPNOTSUPP;
            return -1;
        }
        int operation = mode == LockMode::kUnlock ? LOCK_UN : mode == LockMode::kShared ? LOCK_SH : LOCK_EX;
        if (!wait) operation |= LOCK_NB;
        return flock(fd, operation);
    }
    int UnlockRange(int fd, std::int64_t start, std::int64_t length) override {
        return LockRange(fd, start, length, LockMode::kUnlock, false);
    }
};

}  // namespace

std::shared_ptr<FileObject> MakeFileObject(FileLockKind kind, const FileKey& key) {
    switch (kind) {
        case FileLockKind::kMountRecordLocks:
            return std::make_shared<WindowsFileObject>(key);
        case FileLockKind::kWholeFileLockOnly:
            return std::make_shared<WindowsFileObjectNoRanges>(key);
        case FileLockKind::kRecordLocks:
            break;
    }
    return std::make_shared<PosixFileObject>(key);
}

}  // namespace file_registry

FileLockKind ChooseFileLockKind(std::uint64_t file_system_type, const char* path) {
    using namespace file_registry;
    if (file_system_type != kCifsType) return FileLockKind::kRecordLocks;
    if (path != nullptr && std::strncmp(path, kMountDirectoryPrefix, sizeof kMountDirectoryPrefix - 1) == 0 &&
        std::strlen(path) >= kMountDirectoryLength &&
        (path[kMountDirectoryLength] == '\0' || path[kMountDirectoryLength] == '/')) {
        return FileLockKind::kMountRecordLocks;
    }
    return FileLockKind::kWholeFileLockOnly;
}
