// Creating, removing, renaming and changing entries of a local directory.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>

#include "core/file/unix/name_conversion.h"
#include "core/file/unix/posixsp_classes.h"

namespace {

using namespace Common::FileErrorCode;

// The file-type bits of an entry kind, or 0 for a kind that mknod cannot
// make.
mode_t NodeType(std::uint32_t kind) {
    // Any kind other than the five listed maps to 0. CreateDeviceNode turns that into CreateFailed
    // before it touches the file system.
    switch (kind) {
        case entry_regular:
            return S_IFREG;
        case entry_char_device:
            return S_IFCHR;
        case entry_block_device:
            return S_IFBLK;
        case entry_fifo:
            return S_IFIFO;
        case entry_socket:
            return S_IFSOCK;
        default:
            return 0;
    }
}

}  // namespace

void posix_dir::Remove(const char16_t* name) {
    std::string path;
    GetPath(name, path);
    if (path.empty()) {
        last_error() = PlainFileError(DeleteFailed, "Remove", 570);
    } else if (::unlink(path.c_str()) != 0) {
        last_error() = PosixError(DeleteFailed, path.c_str(), nullptr, "Remove", 575);
    } else {
        last_error() = Common::Error();
    }
}

void posix_dir::Rename(const char16_t* from, const char16_t* to) {
    std::string from_path;
    std::string to_path;
    // Both names are resolved against this directory. If either fails to convert, the call stops
    // before any change. POSIX rename replaces an existing entry at the destination.
    GetPath(from, from_path);
    GetPath(to, to_path);
    if (from_path.empty() || to_path.empty()) {
        last_error() = PlainFileError(RenameFailed, "Rename", 580);
    } else if (std::rename(from_path.c_str(), to_path.c_str()) != 0) {
        // Both paths go into the error, so it can name the source and the destination.
        last_error() = PosixError(RenameFailed, from_path.c_str(), to_path.c_str(), "Rename", 585);
    } else {
        last_error() = Common::Error();
    }
}

void posix_dir::CreateDir(const char16_t* name, const access_rights* rights) {
    std::string path;
    GetPath(name, path);
    if (path.empty()) {
        last_error() = PlainFileError(CreateFailed, "CreateDir", 590);
    } else if (::mkdir(path.c_str(), rights != nullptr ? rights->permissions : 0755) != 0) {
        last_error() = PosixError(CreateFailed, path.c_str(), nullptr, "CreateDir", 595);
    } else {
        last_error() = Common::Error();
    }
}

void posix_dir::RemoveDir(const char16_t* name) {
    std::string path;
    GetPath(name, path);
    if (path.empty()) {
        last_error() = PlainFileError(DeleteFailed, "RemoveDir", 600);
    } else if (::rmdir(path.c_str()) != 0) {
        last_error() = PosixError(DeleteFailed, path.c_str(), nullptr, "RemoveDir", 605);
    } else {
        last_error() = Common::Error();
    }
}

void posix_dir::SetAccessRights(const char16_t* name, const access_rights* rights) {
    if (rights == nullptr) {
        // No default would be safe here: refuse rather than guess a mode.
        last_error() = PlainFileError(InvalidUsage, "SetAccessRights", 610);
        return;
    }
    // This delegates to SetUnixPermissions, so the symbolic-link refusal and the error codes there
    // apply here too.
    SetUnixPermissions(name, rights->permissions);
}

void posix_dir::SetUnixOwner(const char16_t* name, std::uint32_t uid, std::uint32_t gid) {
    std::string path;
    GetPath(name, path);
    if (path.empty()) {
        last_error() = PlainFileError(OpenFailed, "SetUnixOwner", 620);
    } else if (::lchown(path.c_str(), uid, gid) != 0) {
        // Any lchown failure, including a missing entry, is reported as AccessDenied.
        last_error() = PosixError(AccessDenied, path.c_str(), nullptr, "SetUnixOwner", 625);
    } else {
        last_error() = Common::Error();
    }
}

void posix_dir::SetUnixPermissions(const char16_t* name, std::uint32_t mode) {
    std::string path;
    GetPath(name, path);
    if (path.empty()) {
        last_error() = PlainFileError(OpenFailed, "SetUnixPermissions", 630);
        return;
    }
    struct stat64 status {};
    // lstat64 does not follow links, which is what lets the next branch see a symbolic link.
    if (::lstat64(path.c_str(), &status) != 0) {
        last_error() = PosixError(ReadFailed, path.c_str(), nullptr, "SetUnixPermissions", 632);
    } else if (S_ISLNK(status.st_mode)) {
        // chmod would change the link's target instead.
        last_error() = PlainFileError(NotSupported, "SetUnixPermissions", 634);
    } else if (::chmod(path.c_str(), mode) != 0) {
        last_error() = PosixError(AccessDenied, path.c_str(), nullptr, "SetUnixPermissions", 636);
    } else {
        last_error() = Common::Error();
    }
}

void posix_dir::CreateDeviceNode(const char16_t* name, std::uint32_t type, std::uint32_t mode,
                                 std::uint32_t major_number, std::uint32_t minor_number) {
    std::string path;
    GetPath(name, path);
    // The kind is checked before the path, so an unknown kind is reported even when the name also
    // failed to convert.
    const mode_t node_type = NodeType(type);
    if (node_type == 0) {
        last_error() = PlainFileError(CreateFailed, "CreateDeviceNode", 640);
    } else if (path.empty()) {
        last_error() = PlainFileError(CreateFailed, "CreateDeviceNode", 642);
    } else if (::mknod(path.c_str(), (static_cast<mode_t>(mode) & ~S_IFMT) | node_type,
                       makedev(major_number, minor_number)) != 0) {
        last_error() = PosixError(CreateFailed, path.c_str(), nullptr, "CreateDeviceNode", 645);
    } else {
        last_error() = Common::Error();
    }
}

void posix_dir::CreateHardLink(const char16_t* link, const char16_t* target) {
    std::string link_path;
    std::string target_path;
    GetPath(link, link_path);
    GetPath(target, target_path);
    if (link_path.empty() || target_path.empty()) {
        last_error() = PlainFileError(CreateFailed, "CreateHardLink", 650);
    } else if (::link(target_path.c_str(), link_path.c_str()) != 0) {
        last_error() =
            PosixError(CreateFailed, link_path.c_str(), target_path.c_str(), "CreateHardLink", 655);
    } else {
        last_error() = Common::Error();
    }
}

void posix_dir::CreateSymLink(const char16_t* link, const char16_t* target) {
    std::string link_path;
    GetPath(link, link_path);
    // The target is stored as given, relative or not, and not resolved.
    const std::string target_text = WideToNativePath(target);
    if (link_path.empty()) {
        last_error() = PlainFileError(CreateFailed, "CreateSymLink", 660);
    } else if (::symlink(target_text.c_str(), link_path.c_str()) != 0) {
        last_error() =
            PosixError(CreateFailed, link_path.c_str(), target_text.c_str(), "CreateSymLink", 665);
    } else {
        last_error() = Common::Error();
    }
}
