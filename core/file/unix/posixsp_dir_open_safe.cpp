// Opening a directory entry for reading only when it is a regular file. A
// name in a directory that others can write may be a symbolic link to any
// file of the machine, or a FIFO whose open would wait for a writer forever.
#include <fcntl.h>
#include <sys/stat.h>

#include <new>
#include <string>

#include "core/file/path_error.h"
#include "core/file/unix/file_registry.h"
#include "core/file/unix/posixsp_classes.h"

namespace {

using Common::FileErrorCode::AccessDenied;
using Common::FileErrorCode::NotSupported;
using Common::FileErrorCode::OpenFailed;
using Common::FileErrorCode::OutOfMemory;
using Common::FileErrorCode::UnsupportedFileType;

Common::Error NotRegular(const std::string& path, std::uint32_t line) {
    return MakePathError(UnsupportedFileType, FileMessage(UnsupportedFileType), path.c_str(),
                         PosixSite("OpenRegularI", line));
}

// Directories of other kinds hold no links and no special files; the entry
// itself says what it is.
i_file* OpenOtherRegular(i_dir& directory, i_dir::iterator* entry, bool lock_ranges) {
    if (entry == nullptr || entry->failed() || entry->GetType() != entry_regular) {
        directory.last_error() = PlainFileError(NotSupported, "OpenRegularI", 800);
        return nullptr;
    }
    return directory.OpenI(entry, lock_ranges);
}

}  // namespace

i_file* OpenRegularI(i_dir& directory, i_dir::iterator* entry, bool lock_ranges) {
    auto* local = dynamic_cast<posix_dir*>(&directory);
    if (local == nullptr) return OpenOtherRegular(directory, entry, lock_ranges);

    auto* local_entry = dynamic_cast<posix_dir::stat_iterator*>(entry);
    const char* name = nullptr;
    if (local_entry != nullptr && !local_entry->failed()) name = local_entry->GetNarrowName();
    if (name == nullptr) {
        directory.last_error() = PlainFileError(OpenFailed, "OpenRegularI", 802);
        return nullptr;
    }
    std::string path = local->path();
    NormalizePath(path, name);

    // The entry's own kind first, so that no device or FIFO is opened at all
    // in the usual case; the opened descriptor is checked again below, since
    // the name may be replaced in between. The iterator is not asked: a
    // failed lstat there would end the caller's walk.
    struct stat64 status {};
    if (::lstat64(path.c_str(), &status) != 0) {
        directory.last_error() = PosixError(OpenFailed, path.c_str(), nullptr, "OpenRegularI", 804);
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        directory.last_error() = NotRegular(path, 806);
        return nullptr;
    }

    // Neither through a link nor waiting for a FIFO's writer.
    const int fd = RegistryOpen(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd == -1) {
        directory.last_error() = PosixError(OpenFailed, path.c_str(), nullptr, "OpenRegularI", 808);
        return nullptr;
    }
    Common::Error error;
    if (::fstat64(fd, &status) != 0) {
        error = PosixError(OpenFailed, path.c_str(), nullptr, "OpenRegularI", 810);
    } else if (!S_ISREG(status.st_mode)) {
        error = NotRegular(path, 812);
    } else {
        // Reads of a regular file never wait anyway; clear the flag so that
        // the descriptor behaves like any other handed out.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
            error = PosixError(OpenFailed, path.c_str(), nullptr, "OpenRegularI", 814);
        }
    }
    if (error.Succeeded() && !lock_ranges) {
        const Common::Error refused = DoLockFileHandle(true, fd, false, false, 0, 0);
        if (refused.Failed()) {
            error = PlainFileError(AccessDenied, "OpenRegularI", 816);
            error.AttachCause(refused);
        }
    }
    posix_file* file = nullptr;
    if (error.Succeeded()) {
        file = new (std::nothrow) posix_file(fd, lock_ranges);
        if (file == nullptr) error = PlainFileError(OutOfMemory, "OpenRegularI", 818);
    }
    if (error.Failed()) {
        directory.last_error() = error;
        RegistryClose(fd);
        return nullptr;
    }
    directory.last_error() = Common::Error();
    return file;
}
