#ifndef CORE_FILE_UNIX_POSIXSP_H
#define CORE_FILE_UNIX_POSIXSP_H

// The local file system behind the file interfaces: directories named by
// narrow paths in the locale's code set, files over one descriptor opened
// through the open-file registry, and the errno mapping of the local file
// library.

#include <cstdint>
#include <string>

#include "core/common/error.h"
#include "core/common/file_object.h"
#include "core/include/file/dir.h"
#include "core/include/file/file.h"

// A new local directory for path, owned by the caller. Callers pass an
// absolute, normalised path (see NormalizePath); existence is not checked.
// Null only when the object cannot be allocated.
rio_dir* MakeLocalDir(const std::string& path);

// A new local directory for the process's current directory, owned by the
// caller. The directory is captured once, on the first call ("/" when it
// cannot be read); later changes of the working directory are not seen.
rio_dir* OpenCurrentDirectory();

// Opens the directory's entry for reading like i_dir::OpenI, but only when it
// is a regular file, for names in a directory that others can write: the
// entry is checked without following a link, and opened so that the open
// neither follows a link nor waits (a FIFO without a writer); the opened
// descriptor must be a regular file too. Anything else fails with 0x40021
// (or the open's own error) stored in the directory, null answered. For a
// directory that is not local, the entry's type must be a regular file and
// the directory's own OpenI opens it (0x4000e otherwise).
i_file* OpenRegularI(i_dir& directory, i_dir::iterator* entry, bool lock_ranges);

// Applies name to the absolute path: a leading '/' restarts at the root,
// empty and "." components are skipped, ".." removes the last component
// (the root stays). /a/b with ../c//./d gives /a/c/d.
void NormalizePath(std::string& path, const char* name);

// Wall-clock milliseconds since 1970.
std::uint64_t CurrentTimeMs();

// The error of a failed system call, decided by errno as it is on entry:
// errno values with a file meaning (EEXIST, ENOSPC, EBUSY, ENODEV,
// ENOMEDIUM, EPERM, EACCES, ETXTBSY, EOPNOTSUPP, EROFS, ENOMEM, ENOENT)
// replace code and message; any other errno keeps them (and a refused lock,
// code 0x40017, stays one on EPERM, EACCES and ETXTBSY). Carries both paths
// (fields "path1", "path2"), one path (field "path") or none, and errno as
// its reason. errno is left as it was.
Common::Error MakePosixError(Common::ErrorCode code, const char16_t* message, const char* path1,
                             const char* path2, Common::ErrorLocation location);

// Takes (lock) or releases (not lock) a byte-range lock through the open-file
// registry; length 0 means up to the end of the file. A refusal is 0x40017
// "Failed to lock the file." unless errno maps to a code of its own.
Common::Error DoLockFileHandle(bool lock, int fd, bool exclusive, bool wait, std::uint64_t offset,
                               std::uint64_t length);

// Records of the tagged requests that local files and directories answer
// (see core/include/file/ioctl.h for the tags). "SAMI" (append mode from now
// on) is a bare ioctl_request; "GUFL" and "SUFL" use inode_flags_request.

// "UIOC": a raw ioctl on the file's descriptor. The outcome is answered in
// the record and never stored as the file's error.
struct local_user_ioctl_request : ioctl_request {
    std::int32_t request;
    std::uint32_t reserved;
    void* argument;
    std::int32_t result;        // answer: what ioctl returned
    std::uint32_t error_number; // answer: errno when result is not 0
};

// "PRED": the file's positional reader, valid while the file lives.
struct local_pread_request : ioctl_request {
    pread_file* reader;  // answer
};

// "GSEC": the device sector under the file's position (all-ones in a hole)
// and the sectors left in its block.
struct local_sector_request : ioctl_request {
    std::uint64_t sector;        // answer
    std::uint64_t sectors_left;  // answer
    std::uint8_t flag;           // answer: 0
};

// "SFTM": sets the file's times (milliseconds since 1970); the creation
// time is not used.
struct local_file_times_request : ioctl_request {
    std::int64_t modification_ms;
    std::int64_t creation_ms;
    std::int64_t access_ms;
};

// "ALCM": the data extents of [offset, offset + length).
//
// The answer is one block allocated with malloc that the caller owns and
// releases with FreeAllocationMap (or free): the u64 count, then count pairs
// {u64 offset, u64 length}, each a data extent in ascending order.
struct local_allocation_map_request : ioctl_request {
    std::int64_t offset;
    std::int64_t length;
    std::uint64_t* map;  // answer
};

struct local_allocation_extent {
    std::uint64_t offset;
    std::uint64_t length;
};

inline std::uint64_t AllocationMapCount(const std::uint64_t* map) { return map[0]; }
inline const local_allocation_extent* AllocationMapExtents(const std::uint64_t* map) {
    return reinterpret_cast<const local_allocation_extent*>(map + 1);
}
void FreeAllocationMap(std::uint64_t* map);

// "STME" to a directory: sets the times of the named entry (not through a
// symbolic link); the creation time is not used.
struct local_entry_times_request : ioctl_request {
    const char16_t* name;
    std::int64_t modification_ms;
    std::int64_t creation_ms;
    std::int64_t access_ms;
};

// "GSYP" to a directory: its full path and the device that holds it, or
// holds its nearest existing ancestor when it does not exist yet.
struct local_device_path_request : ioctl_request {
    std::uint64_t reserved[2];
    const char16_t* full_path;  // answer: the directory's GetFullPath text
    std::uint32_t major;        // answer
    std::uint32_t minor;        // answer
};

static_assert(sizeof(local_user_ioctl_request) == 32, "UIOC record layout");
static_assert(sizeof(local_device_path_request) == 40, "GSYP record layout");

#endif
