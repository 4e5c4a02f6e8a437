// Reading, writing, seeking and locking a local file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/file/unix/file_registry.h"
#include "core/file/unix/posixsp_classes.h"

namespace {

using Common::FileErrorCode::ReadFailed;
using Common::FileErrorCode::SeekFailed;
using Common::FileErrorCode::WriteFailed;

}  // namespace

// The descriptor is released through the registry, the same one that opened it.
posix_file::~posix_file() { RegistryClose(fd_); }

void posix_file::Read(void* buffer, std::uint64_t size, std::uint64_t* done) {
    *done = 0;
    // A file already in error does nothing and reports zero bytes; the earlier error stays.
    if (failed()) return;
    auto* bytes = static_cast<char*>(buffer);
    // read may return fewer bytes than asked, so the loop goes on from *done. On an error, the
    // bytes read before it stay counted.
    while (*done < size) {
        const ssize_t count = ::read(fd_, bytes + *done, size - *done);
        if (count < 0) {
            last_error() = PosixError(ReadFailed, nullptr, nullptr, "Read", 110);
            return;
        }
        // A zero count is end of file: *done ends below size and no error is set.
        if (count == 0) return;
        *done += static_cast<std::uint64_t>(count);
    }
}

// Unlike Read, this ignores failed(), returns its error instead of storing it, and leaves the file
// position alone because every read names its offset.
Common::Error posix_file::Pread(void* buffer, std::uint64_t offset, std::uint64_t size,
                                std::uint64_t* done) {
    *done = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (*done < size) {
        // The offset moves on with *done, so a short read goes on right after the bytes already
        // read.
        const ssize_t count = ::pread64(fd_, bytes + *done, size - *done,
                                        static_cast<off64_t>(offset + *done));
        if (count < 0) return PosixError(ReadFailed, nullptr, nullptr, "Pread", 120);
        if (count == 0) break;
        *done += static_cast<std::uint64_t>(count);
    }
    return Common::Error();
}

void posix_file::Write(const void* buffer, std::uint64_t size, std::uint64_t* done) {
    *done = 0;
    if (failed()) return;
    const auto* bytes = static_cast<const char*>(buffer);
    while (*done < size) {
        const ssize_t count = ::write(fd_, bytes + *done, size - *done);
        if (count < 0) {
            // A full disk or the file-size limit ends the write short; the
            // caller sees the count.
            if (errno == EFBIG || errno == ENOSPC) return;
            last_error() = PosixError(WriteFailed, nullptr, nullptr, "Write", 130);
            return;
        }
        // No bytes written and no error also ends the write short without an error.
        if (count == 0) return;
        *done += static_cast<std::uint64_t>(count);
    }
}

void posix_file::Flush() {
    if (failed()) return;
    // fsync pushes both the data and the metadata of the descriptor to storage.
    if (::fsync(fd_) != 0) last_error() = PosixError(WriteFailed, nullptr, nullptr, "Flush", 140);
}

// Returns the new position. On failure it stores the error and returns 0, so only failed() tells
// that case apart from position 0. It does not check failed() first.
std::uint64_t posix_file::SeekTo(std::int64_t offset, int whence, const char* function,
                                 std::uint32_t line) {
    const off64_t position = ::lseek64(fd_, offset, whence);
    if (position < 0) {
        last_error() = PosixError(SeekFailed, nullptr, nullptr, function, line);
        return 0;
    }
    return static_cast<std::uint64_t>(position);
}

std::uint64_t posix_file::Seek(std::int64_t offset) { return SeekTo(offset, SEEK_SET, "Seek", 150); }

std::uint64_t posix_file::SeekRelative(std::int64_t delta) {
    return SeekTo(delta, SEEK_CUR, "SeekRelative", 155);
}

std::uint64_t posix_file::SeekEnd(std::int64_t offset) {
    return SeekTo(offset, SEEK_END, "SeekEnd", 160);
}

void posix_file::Truncate(std::uint64_t size) {
    if (failed()) return;
    if (::ftruncate64(fd_, static_cast<off64_t>(size)) != 0) {
        last_error() = PosixError(WriteFailed, nullptr, nullptr, "Truncate", 170);
    }
}

void posix_file::LockShared(std::uint64_t offset, std::uint64_t length, bool wait) {
    // Range locks are skipped unless the file was made with lock_ranges; last_error is then left
    // as it was.
    if (failed() || !lock_ranges_) return;
    // Each call overwrites last_error, so a granted lock also clears an older error.
    last_error() = DoLockFileHandle(true, fd_, false, wait, offset, length);
}

void posix_file::Lock(std::uint64_t offset, std::uint64_t length, bool wait) {
    if (failed() || !lock_ranges_) return;
    last_error() = DoLockFileHandle(true, fd_, true, wait, offset, length);
}

void posix_file::Unlock(std::uint64_t offset, std::uint64_t length) {
    if (failed() || !lock_ranges_) return;
    last_error() = DoLockFileHandle(false, fd_, false, false, offset, length);
}

Common::Error DoLockFileHandle(bool lock, int fd, bool exclusive, bool wait, std::uint64_t offset,
                               std::uint64_t length) {
    struct flock range {};
    // Unlocking always uses F_UNLCK whatever exclusive says; otherwise exclusive chooses a write
    // lock and shared a read lock.
    range.l_type = static_cast<short>(!lock ? F_UNLCK : exclusive ? F_WRLCK : F_RDLCK);
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(offset);
    // With fcntl locks, a length of 0 covers from offset to the end of the file, however far it
    // grows.
    range.l_len = static_cast<off_t>(length);
    // F_SETLKW waits until the range is free; F_SETLK fails at once when another process holds it.
    // An EACCES failure stays LockFailed through the mapping in PosixError.
    if (RegistryLock(fd, wait ? F_SETLKW : F_SETLK, &range) == 0) return Common::Error();
    return PosixError(Common::FileErrorCode::LockFailed, nullptr, nullptr, "DoLockFileHandle", 180);
}
