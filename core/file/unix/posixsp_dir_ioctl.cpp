// The tagged requests of a local directory.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "core/file/unix/posixsp_backup.h"
#include "core/file/unix/posixsp_classes.h"
#include "core/include/file/ioctl.h"

namespace {

// "/a/b/" becomes "/a/"; false when nothing is left to cut.
bool CutLastComponent(std::string& text) {
    // The walk stops below three characters: "/a/" gives "/", and then "/" gives false, which ends
    // the walk at the root.
    if (text.size() < 3) return false;
    text.pop_back();
    text.erase(text.rfind('/') + 1);
    return true;
}

}  // namespace

void posix_dir::IOCTL(ioctl_request* request) {
    // Each tag fixes the request's real type, and the static_casts rely on that. Tags not handled
    // here go to rio_dir::IOCTL.
    switch (request->tag) {
        case kIoctlSetDirectoryTimes:
            SetEntryTimes(*static_cast<local_entry_times_request*>(request));
            return;
        case kIoctlGetSymLinkPolicy:
            GetDevicePath(*static_cast<local_device_path_request*>(request));
            return;
        case kIoctlBackup: {
            const auto& backup = *static_cast<local_backup_request*>(request);
            last_error() =
                PosixBackupEntry(*this, backup.entry, backup.sink, backup.callback, backup.flags);
            return;
        }
        case kIoctlRestore: {
            const auto& restore = *static_cast<local_restore_request*>(request);
            last_error() = PosixRestoreEntry(*this, restore.name, restore.source, restore.callback,
                                             restore.flags);
            return;
        }
        default:
            rio_dir::IOCTL(request);
            return;
    }
}

void posix_dir::SetEntryTimes(const local_entry_times_request& request) {
    std::string path;
    GetPath(request.name, path);
    struct stat64 status {};
    // lstat64 does not follow links, so a symbolic link is seen as one. An empty path from a
    // failed conversion fails here with ReadFailed.
    if (::lstat64(path.c_str(), &status) != 0) {
        last_error() = PosixError(Common::FileErrorCode::ReadFailed, path.c_str(), nullptr, "IOCTL", 710);
        return;
    }
    if (S_ISLNK(status.st_mode)) {
        // utimes would change the link's target instead.
        last_error() = PlainFileError(Common::FileErrorCode::NotSupported, "IOCTL", 715);
        return;
    }
    // utimes takes the access time first and the modification time second, both converted from
    // milliseconds.
    const timeval times[2] = {MillisecondsToTimeval(request.access_ms),
                              MillisecondsToTimeval(request.modification_ms)};
    if (::utimes(path.c_str(), times) != 0) {
        last_error() = PlainFileError(Common::FileErrorCode::WriteFailed, "IOCTL", 720);
        return;
    }
    last_error() = Common::Error();
}

void posix_dir::GetDevicePath(local_device_path_request& request) {
    std::string text = path_;
    if (text != "/") text += '/';
    struct stat64 status {};
    // Walks up from this directory until stat64 succeeds, cutting one component for each ENOENT or
    // ENOTDIR. For a missing "/mnt/x/y" it tries "/mnt/x/y/", then "/mnt/x/", then "/mnt/". Any
    // other error, or nothing left to cut, fails.
    while (::stat64(text.c_str(), &status) != 0) {
        if ((errno != ENOENT && errno != ENOTDIR) || !CutLastComponent(text)) {
            last_error() = PlainFileError(Common::FileErrorCode::NotSupported, "IOCTL", 730);
            return;
        }
    }
    // The device numbers come from the nearest existing ancestor, which is not always this
    // directory itself.
    request.major = major(status.st_dev);
    request.minor = minor(status.st_dev);
    request.full_path = GetFullPath();
    last_error() = Common::Error();
}
