// Opening a local file: the registry, the whole-file lock and a held-back
// truncation.
#include <fcntl.h>

#include <csignal>
#include <new>

#include "core/file/unix/file_registry.h"
#include "core/file/unix/posixsp_classes.h"

namespace {

// A write past the file-size limit then fails with EFBIG, which ends the
// write short, instead of killing the process.
void IgnoreFileSizeSignalOnce() {
    static const bool ignored = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        return true;
    }();
    (void)ignored;
}

}  // namespace

posix_file* posix_dir::Open(const std::string& path, int flags, bool lock_ranges,
                            unsigned permission) {
    using namespace Common::FileErrorCode;
    Common::ErrorCode failure = OpenFailed;
    bool truncate_after_lock = false;
    if ((flags & O_TRUNC) != 0) {
        failure = CreateFailed;
        if (!lock_ranges) {
            // Truncating before the lock is held would destroy the contents
            // of a file that another handle keeps locked.
            flags &= ~O_TRUNC;
            truncate_after_lock = true;
        }
    }
    const int access = flags & O_ACCMODE;
    if (access != O_RDONLY) IgnoreFileSizeSignalOnce();

    const int fd = RegistryOpen(path.c_str(), flags, permission);
    if (fd == -1) {
        last_error() = PosixError(failure, path.c_str(), nullptr, "Open", 530);
        return nullptr;
    }
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) == -1) {
        last_error() = PosixError(failure, path.c_str(), nullptr, "Open", 535);
        RegistryClose(fd);
        return nullptr;
    }
    if (!lock_ranges) {
        const Common::Error refused = DoLockFileHandle(true, fd, access != O_RDONLY, false, 0, 0);
        if (refused.Failed()) {
            Common::Error error = PlainFileError(AccessDenied, "Open", 540);
            error.AttachCause(refused);
            last_error() = error;
            RegistryClose(fd);
            return nullptr;
        }
    }
    posix_file* file = new (std::nothrow) posix_file(fd, lock_ranges);
    if (file == nullptr) {
        last_error() = PlainFileError(OutOfMemory, "Open", 542);
        RegistryClose(fd);
        return nullptr;
    }
    if (truncate_after_lock) {
        file->Truncate(0);
        if (file->failed()) {
            Common::Error error = PosixError(CreateFailed, path.c_str(), nullptr, "Open", 545);
            error.AttachCause(file->last_error());
            last_error() = error;
            delete file;
            return nullptr;
        }
    }
    last_error() = Common::Error();
    return file;
}
