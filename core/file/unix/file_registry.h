#ifndef CORE_FILE_UNIX_FILE_REGISTRY_H
#define CORE_FILE_UNIX_FILE_REGISTRY_H

// The process-wide open-file registry. POSIX record locks belong to the
// process: closing any descriptor of a file drops every lock the process
// holds on it, and two descriptors of one process never conflict. The
// registry gives the local files per-descriptor lock semantics on top of
// that: it decides conflicts between descriptors of this process, takes the
// operating system's lock only for a range's first holder, releases only
// what no other holder still covers, and parks a closed descriptor while
// other descriptors of the same file hold locks.
//
// The entry points are shaped like open, fcntl and close: a descriptor, 0 or
// -1 with errno (ENOMEM when memory runs out). Any thread may call them. A
// descriptor must not be closed while another thread's request on that same
// descriptor is still under way; such a request answers EBADF.

#include <fcntl.h>

#include <cstddef>
#include <cstdint>

// Opens like open(2). Without O_CREAT, O_EXCL, O_TRUNC, O_NOFOLLOW and
// O_DIRECTORY, a parked descriptor of the same file and access mode is
// handed out again: at offset 0, with the status flags of this open.
int RegistryOpen(const char* path, int flags, unsigned mode);

// Opens like openat(2), name relative to directory_fd, for callers that
// must not resolve the whole path again. path names the same file; it
// decides the lock kind as the path of RegistryOpen does. A parked
// descriptor is never handed out.
int RegistryOpenAt(int directory_fd, const char* name, const char* path, int flags, unsigned mode);

// command: F_SETLK or F_SETLKW (anything else EOPNOTSUPP); l_whence must be
// SEEK_SET (else EOPNOTSUPP); l_len 0 means up to the end of the file; a
// negative l_start or l_len, or a range past 2^63 - 1, is EINVAL. F_UNLCK
// releases one earlier lock of this descriptor with exactly this range
// (EINVAL when there is none). A conflict with another descriptor of this
// process is EAGAIN under F_SETLK; F_SETLKW waits for it, but answers EDEADLK
// when only this descriptor's own locks stand in the way.
int RegistryLock(int fd, int command, struct flock* lock);

// Drops every lock of the descriptor, then closes it, or parks it while
// other descriptors of the file still hold locks. 0, even when the close
// itself fails; EBADF for a descriptor the registry did not open.
int RegistryClose(int fd);

// How locks of one file are taken at the operating-system level.
enum class FileLockKind {
    kRecordLocks,         // fcntl; an unlock releases only what no other holder covers
    kMountRecordLocks,    // fcntl on a CIFS mount directory; an unlock releases the whole range
    kWholeFileLockOnly,   // flock; only the whole file can be locked
};

// The kind for a file on a file system of the type (f_type of statfs) at the
// path: record locks unless the type is CIFS (0xFF534D42); on CIFS, record
// locks in a mount directory "/tmp/.mnt_net_" plus six characters or below
// one, the whole-file lock elsewhere.
FileLockKind ChooseFileLockKind(std::uint64_t file_system_type, const char* path);

namespace internal {

// For tests: files first opened from now on through a path that begins with
// path_prefix are taken to be on a file system of the type, which decides
// their lock kind. A null prefix ends the override.
void SetFileSystemTypeOverride(const char* path_prefix, std::uint64_t file_system_type);

// For tests: what the registry keeps for the file behind a descriptor it
// handed out.
struct FileState {
    FileLockKind kind = FileLockKind::kRecordLocks;
    std::size_t held_ranges = 0;        // entries of the range table
    std::size_t parked_descriptors = 0;
    std::size_t queued_requests = 0;    // waiting lock requests not yet granted
};
// False (state untouched) when the registry does not know fd.
bool InspectFile(int fd, FileState& state);

}  // namespace internal

#endif
