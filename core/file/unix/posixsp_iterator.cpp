// The local iterators: a directory walk and the description of one path.
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "core/file/unix/name_conversion.h"
#include "core/file/unix/posixsp_classes.h"

namespace {

using Common::FileErrorCode::EndOfFile;
using Common::FileErrorCode::NotFound;
using Common::FileErrorCode::NotSupported;
using Common::FileErrorCode::ReadFailed;

std::int64_t Milliseconds(const timespec& time) {
    // Nanoseconds are truncated to whole milliseconds: 2 s and 999999999 ns give 2999.
    return static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

// The last component of a path; "/" for the root.
std::string LastComponent(const std::string& path) {
    // Trailing slashes are trimmed first, so "a/b/" gives "b" and "name" gives "name". An empty
    // path gives an empty name, which GetNarrowName reports as null.
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    if (end == 1 && path[0] == '/') return "/";
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(begin, end - begin);
}

}  // namespace

// ---- the common getters

void posix_dir::stat_iterator::ClearEntry() {
    // Every per-entry cache is reset, so no name, status or link target carries over to the next
    // entry.
    name_.clear();
    name_done_ = false;
    link_target_.clear();
    stat_done_ = false;
    link_path_.clear();
    // link_state_ is 0 for not yet read, 1 for read, and -1 for a readlink that failed.
    link_state_ = 0;
}

void posix_dir::stat_iterator::DoStat(const std::string& path) {
    // lstat describes a symbolic link itself rather than its target.
    if (::lstat64(path.c_str(), &status_) != 0) {
        last_error() = PosixError(ReadFailed, path.c_str(), nullptr, "DoStat", 340);
        stat_done_ = false;
        return;
    }
    last_error() = Common::Error();
    stat_done_ = true;
    // A target already read for this entry stays, so its text stays valid
    // until the next entry.
    if (S_ISLNK(status_.st_mode) && link_state_ == 0) link_path_ = path;
}

bool posix_dir::stat_iterator::HasStatus() {
    // Through HasStatus, each getter calls StatFile again. For the walk that is a fresh lstat,
    // whose success clears last_error, so failed() reflects the latest stat.
    StatFile();
    return !failed();
}

file_identifier* posix_dir::stat_iterator::GetIdentifier() {
    const char* narrow = GetNarrowName();
    if (narrow == nullptr) return nullptr;
    try {
        // The length given counts the terminating zero.
        return new the_identifier(GetName(), narrow, static_cast<std::uint32_t>(std::strlen(narrow) + 1));
    } catch (const std::bad_alloc&) {
        last_error() = PlainFileError(Common::FileErrorCode::OutOfMemory, "GetIdentifier", 360);
        return nullptr;
    }
}

const char16_t* posix_dir::stat_iterator::GetName() {
    const char* narrow = GetNarrowName();
    if (narrow == nullptr) return nullptr;
    // The wide name is converted once per entry and kept in name_ until ClearEntry.
    if (!name_done_) {
        name_ = NativeToWidePath(narrow);
        name_done_ = true;
    }
    return name_.c_str();
}

std::uint64_t posix_dir::stat_iterator::GetSize() {
    return HasStatus() ? static_cast<std::uint64_t>(status_.st_size) : 0;
}

std::uint64_t posix_dir::stat_iterator::GetAllocatedSize() {
    // st_blocks counts 512-byte units, whatever the file system's block size.
    return HasStatus() ? static_cast<std::uint64_t>(status_.st_blocks) * 512 : 0;
}

std::uint32_t posix_dir::stat_iterator::TypeFromMode() {
    // Without a status the entry is reported as a regular file.
    if (!HasStatus()) return entry_regular;
    switch (status_.st_mode & S_IFMT) {
        case S_IFDIR:
            return entry_directory;
        case S_IFIFO:
            return entry_fifo;
        case S_IFCHR:
            return entry_char_device;
        case S_IFLNK:
            return entry_symlink;
        case S_IFSOCK:
            return entry_socket;
        case S_IFBLK:
            return entry_block_device;
        default:
            return entry_regular;
    }
}

std::uint32_t posix_dir::stat_iterator::GetType() { return TypeFromMode(); }

std::int64_t posix_dir::stat_iterator::GetModificationTime() {
    return HasStatus() ? Milliseconds(status_.st_mtim) : 0;
}

std::int64_t posix_dir::stat_iterator::GetChangeTime() {
    return HasStatus() ? Milliseconds(status_.st_ctim) : 0;
}

std::int64_t posix_dir::stat_iterator::GetAccessTime() {
    return HasStatus() ? Milliseconds(status_.st_atim) : 0;
}

// All ones stands for an unknown mode; GetUid and GetGid do the same.
std::uint32_t posix_dir::stat_iterator::GetMode() { return HasStatus() ? status_.st_mode : 0xFFFFFFFF; }

bool posix_dir::stat_iterator::IsHidden() {
    // Entries without a status are treated as hidden, and so are names that begin with a dot.
    if (!HasStatus()) return true;
    const char* narrow = GetNarrowName();
    return narrow == nullptr || narrow[0] == '.';
}

std::uint32_t posix_dir::stat_iterator::GetUid() { return HasStatus() ? status_.st_uid : 0xFFFFFFFF; }

std::uint32_t posix_dir::stat_iterator::GetGid() { return HasStatus() ? status_.st_gid : 0xFFFFFFFF; }

std::uint32_t posix_dir::stat_iterator::GetLinkCount() {
    // 1 stands in when the status is unknown.
    return HasStatus() ? static_cast<std::uint32_t>(status_.st_nlink) : 1;
}

std::uint32_t posix_dir::stat_iterator::GetDeviceMajor() {
    return HasStatus() ? major(status_.st_rdev) : 0;
}

std::uint32_t posix_dir::stat_iterator::GetDeviceMinor() {
    return HasStatus() ? minor(status_.st_rdev) : 0;
}

std::uint64_t posix_dir::stat_iterator::GetInode() {
    return HasStatus() ? static_cast<std::uint64_t>(status_.st_ino) : 0;
}

const char16_t* posix_dir::stat_iterator::GetSymLinkTarget() {
    if (!HasStatus() || !S_ISLNK(status_.st_mode)) return nullptr;
    if (link_state_ == 0) {
        char buffer[4096];
        // The link is read from the path DoStat kept. One byte is left free because readlink adds
        // no terminating zero.
        const ssize_t length = ::readlink(link_path_.c_str(), buffer, sizeof(buffer) - 1);
        if (length <= 0) {
            // A failed read is remembered, so it is not tried again for this entry.
            link_state_ = -1;
            return nullptr;
        }
        buffer[length] = '\0';
        link_target_ = NativeToWidePath(buffer);
        link_state_ = 1;
    }
    // A target that could not be read stays unknown.
    return link_state_ > 0 ? link_target_.c_str() : nullptr;
}

// ---- the directory walk

posix_dir::iterator::iterator(const std::string& directory, DIR* stream)
    : directory_(directory), stream_(stream) {
    // The separator is added once here, so names join as "/var/name". The root "/" is left as is,
    // which gives "/name" rather than "//name".
    if (directory_.size() > 1) directory_ += '/';
    // The constructor moves to the first entry; an empty directory leaves EndOfFile set at once.
    Next();
}

// The iterator owns the stream and closes it.
posix_dir::iterator::~iterator() { ::closedir(stream_); }

void posix_dir::iterator::Next() {
    // Once failed, including at the end, Next does nothing.
    if (failed()) return;
    ClearEntry();
    for (;;) {
        // The stream is private to this iterator and used by one thread at a
        // time, so readdir64 is as safe here as the deprecated readdir64_r.
        errno = 0;
        const struct dirent64* entry = ::readdir64(stream_);
        if (entry == nullptr) {
            current_ = nullptr;
            // errno was cleared before the call, so a null entry with errno still 0 is the end and
            // not a read error.
            if (errno != 0) {
                last_error() = PosixError(NotFound, nullptr, nullptr, "Next", 310);
            } else {
                last_error() = PlainFileError(EndOfFile, "Next", 315);
            }
            return;
        }
        const char* name = entry->d_name;
        // "." and ".." are skipped, so the walk never returns the directory itself or its parent.
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        current_ = entry;
        return;
    }
}

const char* posix_dir::iterator::GetNarrowName() { return current_ != nullptr ? current_->d_name : nullptr; }

void posix_dir::iterator::StatFile() {
    if (failed()) return;
    if (current_ == nullptr) {
        last_error() = PlainFileError(ReadFailed, "StatFile", 320);
        return;
    }
    // The full path is the directory with its separator, as prepared by the constructor, followed
    // by the entry's name.
    DoStat(directory_ + current_->d_name);
}

std::uint32_t posix_dir::iterator::GetType() {
    // d_type is used only before any stat. DT_UNKNOWN and unlisted types fall through to the lstat
    // in TypeFromMode.
    if (!failed() && current_ != nullptr && !StatDone()) {
        // The entry's own type spares a system call.
        switch (current_->d_type) {
            case DT_FIFO:
                return entry_fifo;
            case DT_CHR:
                return entry_char_device;
            case DT_DIR:
                return entry_directory;
            case DT_BLK:
                return entry_block_device;
            case DT_REG:
                return entry_regular;
            case DT_LNK:
                return entry_symlink;
            case DT_SOCK:
                return entry_socket;
            default:
                break;
        }
    }
    return TypeFromMode();
}

// ---- one named path

posix_dir::self_iterator::self_iterator(const std::string& path) : entry_name_(LastComponent(path)) {
    // The path is stat'ed once, and the outcome is remembered for StatFile.
    DoStat(path);
    stat_succeeded_ = StatDone();
}

// One path has exactly one entry, so there is never a next one.
void posix_dir::self_iterator::Next() { last_error() = PlainFileError(NotSupported, "Next", 350); }

const char* posix_dir::self_iterator::GetNarrowName() {
    return entry_name_.empty() ? nullptr : entry_name_.c_str();
}

void posix_dir::self_iterator::StatFile() {
    // No new stat is made: the status from construction is reused, and a failed one reports
    // NotSupported.
    if (!stat_succeeded_) last_error() = PlainFileError(NotSupported, "StatFile", 330);
}
