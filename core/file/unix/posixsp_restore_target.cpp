// The entry that a restore creates, reached only through its directory's
// descriptor and never through a symbolic link at its name.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>

#include "core/file/path_error.h"
#include "core/file/unix/file_registry.h"
#include "core/file/unix/name_conversion.h"
#include "core/file/unix/posixsp_classes.h"
#include "core/file/unix/posixsp_restore.h"

namespace RestoreHelpers {
namespace {

using Common::FileErrorCode::AccessDenied;
using Common::FileErrorCode::AlreadyExists;
using Common::FileErrorCode::CreateFailed;
using Common::FileErrorCode::NotSupported;
using Common::FileErrorCode::OutOfMemory;
using Common::FileErrorCode::ReadFailed;
using Common::FileErrorCode::SeekFailed;
using Common::FileErrorCode::WriteFailed;

constexpr char kPosixBackupSource[] = "core/file/unix/posix_backup";
// What a regular file is created with, before the umask.
constexpr mode_t kNewFileMode = 0644;

// A write past the file-size limit then fails with EFBIG, which ends the
// write short, instead of killing the process.
void IgnoreFileSizeSignalOnce() {
    static const bool ignored = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        return true;
    }();
    (void)ignored;
}

// The regular file being filled. It takes no locks of its own; its
// descriptor goes back to the open-file registry, since a plain close would
// drop the locks that other handles of the same file hold.
class restored_file final : public ro_file {
public:
    explicit restored_file(int fd) : fd_(fd) {}
    ~restored_file() override { RegistryClose(fd_); }
    restored_file(const restored_file&) = delete;  // one owner of the descriptor

    int fd() const { return fd_; }

    void Write(const void* buffer, std::uint64_t size, std::uint64_t* done) override {
        *done = 0;
        if (failed()) return;
        const auto* bytes = static_cast<const char*>(buffer);
        while (*done < size) {
            const ssize_t count = ::write(fd_, bytes + *done, size - *done);
            if (count < 0) {
                if (errno == EINTR) continue;
                // A full disk or the file-size limit ends the write short.
                if (errno == EFBIG || errno == ENOSPC) return;
                last_error() = PosixError(WriteFailed, nullptr, nullptr, "Write", 1100);
                return;
            }
            if (count == 0) return;
            *done += static_cast<std::uint64_t>(count);
        }
    }
    void Flush() override {
        if (failed()) return;
        if (::fsync(fd_) != 0)
            last_error() = PosixError(WriteFailed, nullptr, nullptr, "Flush", 1102);
    }
    std::uint64_t Seek(std::int64_t offset) override { return SeekTo(offset, SEEK_SET); }
    std::uint64_t SeekRelative(std::int64_t delta) override { return SeekTo(delta, SEEK_CUR); }
    std::uint64_t SeekEnd(std::int64_t offset) override { return SeekTo(offset, SEEK_END); }
    void Truncate(std::uint64_t size) override {
        if (failed()) return;
        if (::ftruncate64(fd_, static_cast<off64_t>(size)) != 0) {
            last_error() = PosixError(WriteFailed, nullptr, nullptr, "Truncate", 1104);
        }
    }
    void Lock(std::uint64_t, std::uint64_t, bool) override {}
    void IOCTL(ioctl_request* request) override {
        if (failed()) return;
        if (request->tag != kIoctlSetFileTimes) {
            file_object::IOCTL(request);
            return;
        }
        const auto& times = *static_cast<local_file_times_request*>(request);
        const timeval values[2] = {MillisecondsToTimeval(times.access_ms),
                                   MillisecondsToTimeval(times.modification_ms)};
        if (::futimes(fd_, values) != 0) {
            last_error() = PosixError(WriteFailed, nullptr, nullptr, "IOCTL", 1106);
        }
    }

private:
    std::uint64_t SeekTo(std::int64_t offset, int whence) {
        const off64_t position = ::lseek64(fd_, offset, whence);
        if (position < 0) {
            last_error() = PosixError(SeekFailed, nullptr, nullptr, "Seek", 1108);
            return 0;
        }
        return static_cast<std::uint64_t>(position);
    }

    int fd_;
};

// The umask of the process, read without changing it: calling umask() to
// read it would set it for every thread meanwhile. 077 when it cannot be
// read, so that a new file stays private rather than opening up wider than
// the process wanted.
mode_t CurrentUmask() {
    mode_t mask = 077;
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr) return mask;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        unsigned value = 0;
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
            mask = static_cast<mode_t>(value & 0777);
            break;
        }
    }
    std::fclose(status);
    return mask;
}

int OutputFd(ro_file* output) {
    auto* file = dynamic_cast<restored_file*>(output);
    return file != nullptr ? file->fd() : -1;
}

// A descriptor that closes itself: with close, or through the open-file
// registry for one the registry handed out.
template <int (*Close)(int)>
class closing_fd {
public:
    explicit closing_fd(int fd) : fd_(fd) {}
    ~closing_fd() {
        if (fd_ >= 0) Close(fd_);
    }
    closing_fd(const closing_fd&) = delete;
    closing_fd& operator=(const closing_fd&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

using owned_fd = closing_fd<::close>;
using registry_fd = closing_fd<RegistryClose>;

}  // namespace

restore_target::restore_target(posix_dir& directory, int directory_fd, std::string directory_path,
                               std::string name, const char16_t* wide_name)
    : directory_(directory),
      directory_fd_(directory_fd),
      path_(std::move(directory_path)),
      name_(std::move(name)),
      wide_name_(wide_name) {
    if (path_.empty() || path_.back() != '/') path_ += '/';
    path_ += name_;
}

restore_target::~restore_target() { ::close(directory_fd_); }

Common::Error restore_target::CreateDir() {
    if (::mkdirat(directory_fd_, name_.c_str(), 0755) == 0) return Common::Error();
    const Common::Error error = PosixError(CreateFailed, path_.c_str(), nullptr, "CreateDir", 1110);
    struct stat64 status {};
    if (errno == EEXIST &&
        ::fstatat64(directory_fd_, name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(status.st_mode)) {
        return Common::Error();
    }
    return error;
}

int restore_target::OpenFile(bool& created) {
    // Not readable by others while it is filled; O_NONBLOCK so that a FIFO
    // at the name cannot keep the open waiting.
    constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const char* name = name_.c_str();
    int fd = -1;
    // An entry removed between the two opens is simply looked for again.
    for (int attempt = 0; attempt < 4; ++attempt) {
        created = true;
        fd = RegistryOpenAt(directory_fd_, name, path_.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
        if (fd >= 0 || errno != EEXIST) break;
        created = false;
        fd = RegistryOpenAt(directory_fd_, name, path_.c_str(), kFlags, 0);
        if (fd >= 0 || errno != ENOENT) break;
    }
    return fd;
}

Common::Error restore_target::CreateFile(std::unique_ptr<ro_file>& output) {
    IgnoreFileSizeSignalOnce();
    bool created = false;
    registry_fd fd(OpenFile(created));
    if (fd.get() < 0) return PosixError(CreateFailed, path_.c_str(), nullptr, "CreateFile", 1112);
    struct stat64 status {};
    if (::fstat64(fd.get(), &status) != 0) {
        return PosixError(CreateFailed, path_.c_str(), nullptr, "CreateFile", 1114);
    }
    if (!S_ISREG(status.st_mode)) {
        return MakePathError(CreateFailed, FileMessage(CreateFailed), path_.c_str(),
                             PosixSite("CreateFile", 1116));
    }
    // As a plain creation would leave it: a new file with the usual mode
    // less the umask, a file that was there with its own mode.
    file_mode_ = created ? kNewFileMode & ~CurrentUmask() : status.st_mode & 07777;
    // An existing file: narrowed first (best effort; the recorded mode is
    // applied at the end anyway), then emptied.
    if ((status.st_mode & 07777) != 0600) (void)::fchmod(fd.get(), 0600);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags == -1 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) == -1 ||
        (status.st_size != 0 && ::ftruncate64(fd.get(), 0) != 0)) {
        return PosixError(CreateFailed, path_.c_str(), nullptr, "CreateFile", 1118);
    }
    output.reset(new (std::nothrow) restored_file(fd.get()));
    if (output == nullptr) return PlainFileError(OutOfMemory, "CreateFile", 1120);
    fd.release();
    return Common::Error();
}

Common::Error restore_target::CreateDeviceNode(std::uint32_t kind, std::uint32_t mode,
                                               std::uint32_t major, std::uint32_t minor) {
    mode_t type = 0;
    switch (kind) {
        case entry_regular:
            type = S_IFREG;
            break;
        case entry_char_device:
            type = S_IFCHR;
            break;
        case entry_block_device:
            type = S_IFBLK;
            break;
        case entry_fifo:
            type = S_IFIFO;
            break;
        case entry_socket:
            type = S_IFSOCK;
            break;
        default:
            return MakePathError(CreateFailed, FileMessage(CreateFailed), path_.c_str(),
                                 PosixSite("CreateDeviceNode", 1122));
    }
    const mode_t permissions = static_cast<mode_t>(mode) & ~static_cast<mode_t>(S_IFMT);
    if (::mknodat(directory_fd_, name_.c_str(), permissions | type, makedev(major, minor)) != 0) {
        return PosixError(CreateFailed, path_.c_str(), nullptr, "CreateDeviceNode", 1124);
    }
    return Common::Error();
}

Common::Error restore_target::CreateSymLink(const char16_t* target) {
    const std::string text = WideToNativePath(target);
    if (text.empty()) {
        return MakePathError(CreateFailed, FileMessage(CreateFailed), path_.c_str(),
                             PosixSite("CreateSymLink", 1126));
    }
    if (::symlinkat(text.c_str(), directory_fd_, name_.c_str()) != 0) {
        return PosixError(CreateFailed, path_.c_str(), text.c_str(), "CreateSymLink", 1128);
    }
    return Common::Error();
}

Common::Error restore_target::SetAttributes(std::uint32_t attributes) {
    directory_.SetDOSAttributes(wide_name_, attributes);
    return Common::Error::TakeError(directory_.last_error());
}

Common::Error restore_target::SetTimes(std::int64_t modification_ms, std::int64_t access_ms) {
    struct stat64 status {};
    if (::fstatat64(directory_fd_, name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return PosixError(ReadFailed, path_.c_str(), nullptr, "SetTimes", 1130);
    }
    // The link's target is none of the restore's business.
    if (S_ISLNK(status.st_mode)) return PlainFileError(NotSupported, "SetTimes", 1132);
    const timeval access = MillisecondsToTimeval(access_ms);
    const timeval modification = MillisecondsToTimeval(modification_ms);
    const timespec times[2] = {{access.tv_sec, access.tv_usec * 1000},
                               {modification.tv_sec, modification.tv_usec * 1000}};
    if (::utimensat(directory_fd_, name_.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        return PlainFileError(WriteFailed, "SetTimes", 1134);
    }
    return Common::Error();
}

Common::Error restore_target::SetOwner(std::uint32_t uid, std::uint32_t gid, ro_file* output) {
    const int output_fd = OutputFd(output);
    const int result = output_fd >= 0
                           ? ::fchown(output_fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid))
                           : ::fchownat(directory_fd_, name_.c_str(), static_cast<uid_t>(uid),
                                        static_cast<gid_t>(gid), AT_SYMLINK_NOFOLLOW);
    if (result != 0) {
        return PosixError(AccessDenied, path_.c_str(), nullptr, "SetOwner", 1136);
    }
    return Common::Error();
}

Common::Error restore_target::SetPermissions(std::uint32_t mode, ro_file* output) {
    const mode_t permissions = static_cast<mode_t>(mode) & 07777;
    const int output_fd = OutputFd(output);
    if (output_fd >= 0) {
        if (::fchmod(output_fd, permissions) != 0) {
            return PosixError(AccessDenied, path_.c_str(), nullptr, "SetPermissions", 1138);
        }
        return Common::Error();
    }
    struct stat64 status {};
    if (::fstatat64(directory_fd_, name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return PosixError(ReadFailed, path_.c_str(), nullptr, "SetPermissions", 1140);
    }
    if (S_ISLNK(status.st_mode)) return PlainFileError(NotSupported, "SetPermissions", 1142);
    if (S_ISDIR(status.st_mode)) {
        const owned_fd fd(::openat(directory_fd_, name_.c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0 || ::fchmod(fd.get(), permissions) != 0) {
            return PosixError(AccessDenied, path_.c_str(), nullptr, "SetPermissions", 1144);
        }
        return Common::Error();
    }
    if (::fchmodat(directory_fd_, name_.c_str(), permissions, AT_SYMLINK_NOFOLLOW) != 0) {
        return PosixError(AccessDenied, path_.c_str(), nullptr, "SetPermissions", 1146);
    }
    return Common::Error();
}

Common::Error restore_target::SetXattr(const char* attribute, const void* value, std::size_t size,
                                       ro_file* output, bool is_directory) {
    int result = 0;
    const int output_fd = OutputFd(output);
    if (output_fd >= 0) {
        result = ::fsetxattr(output_fd, attribute, value, size, 0);
    } else if (is_directory) {
        const owned_fd fd(::openat(directory_fd_, name_.c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        result = fd.get() < 0 ? -1 : ::fsetxattr(fd.get(), attribute, value, size, 0);
    } else {
        // Links, devices and FIFOs cannot be opened for this; the directory
        // is reached through its descriptor, the name is not followed.
        const std::string at = "/proc/self/fd/" + std::to_string(directory_fd_) + "/" + name_;
        result = ::lsetxattr(at.c_str(), attribute, value, size, 0);
    }
    if (result != 0) {
        return MakePosixError(WriteFailed, FileMessage(WriteFailed), path_.c_str(), attribute,
                              Common::MakeErrorLocation(kPosixBackupSource, "SetXattr", 320));
    }
    return Common::Error();
}

void restore_target::Remove() { (void)::unlinkat(directory_fd_, name_.c_str(), 0); }

}  // namespace RestoreHelpers
