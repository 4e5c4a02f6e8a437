// The tagged requests of a local file.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

#include "core/file/unix/posixsp_classes.h"
#include "core/include/file/ioctl.h"

namespace {

// The unit of the sector numbers and counts that GetSector reports.
constexpr std::uint64_t kSectorBytes = 512;

// An error without a message that carries errno as its reason.
Common::Error ErrnoFileError(Common::ErrorCode code, std::uint32_t line) {
    return Common::MakeErrorWithErrno(code, PosixSite("IOCTL", line));
}

// Appends the starts and ends of the data extents of [offset, offset +
// length) to bounds; failed is set when a seek fails (errno tells why).
void CollectDataBounds(int fd, std::int64_t offset, std::int64_t length,
                       std::vector<std::int64_t>& bounds, bool& failed) {
    // An empty or negative length adds no bounds.
    if (length <= 0) return;
    // A negative offset only moves the start up to 0. The end is still offset + length, so offset
    // -10 with length 30 scans [0, 20).
    std::int64_t start = offset > 0 ? offset : 0;
    // The end saturates: offset + length may not fit.
    const std::int64_t end = offset > std::numeric_limits<std::int64_t>::max() - length
                                 ? std::numeric_limits<std::int64_t>::max()
                                 : offset + length;
    while (start < end) {
        // SEEK_DATA finds the next data at or after start. It fails with ENXIO when only holes
        // remain, and the caller treats that as the normal end.
        const off64_t data = ::lseek64(fd, start, SEEK_DATA);
        if (data < 0) {
            failed = true;
            return;
        }
        // Data that begins past the range ends the scan with no new pair.
        if (data >= end) return;
        bounds.push_back(data);
        const off64_t hole = ::lseek64(fd, data, SEEK_HOLE);
        if (hole < 0) {
            failed = true;
            return;
        }
        // The last extent is clipped to the range end. Bounds come in start/end pairs, except when
        // SEEK_HOLE fails after a start was pushed; the caller counts only whole pairs.
        if (hole >= end) {
            bounds.push_back(end);
            return;
        }
        bounds.push_back(hole);
        // For example, data at [0, 4096) and [8192, 12288) scanned over [0, 10000) gives bounds 0,
        // 4096, 8192, 10000.
        start = hole;
    }
}

}  // namespace

// The map from GetAllocationMap comes from malloc, so it must be freed here rather than with
// delete.
void FreeAllocationMap(std::uint64_t* map) { std::free(map); }

void posix_file::IOCTL(ioctl_request* request) {
    if (failed()) return;
    // Each tag casts the request to its own derived type, so the tag must match the object that
    // was actually passed.
    switch (request->tag) {
        case kIoctlSetAppendMode:
            SetAppendMode();
            return;
        case kIoctlUserIoctl:
            UserIoctl(*static_cast<local_user_ioctl_request*>(request));
            return;
        case kIoctlPositionalReader:
            // Only a pointer to this file is handed out; it is valid only while this file lives.
            static_cast<local_pread_request*>(request)->reader = this;
            return;
        case kIoctlGetSecurity:
            GetSector(*static_cast<local_sector_request*>(request));
            return;
        case kIoctlSetInodeFlags:
            SetInodeFlags(*static_cast<inode_flags_request*>(request));
            return;
        case kIoctlGetInodeFlags:
            GetInodeFlags(*static_cast<inode_flags_request*>(request));
            return;
        case kIoctlSetFileTimes:
            SetTimes(*static_cast<local_file_times_request*>(request));
            return;
        case kIoctlAllocationMap:
            GetAllocationMap(*static_cast<local_allocation_map_request*>(request));
            return;
        default:
            // Tags not handled here go to the base class.
            file_object::IOCTL(request);
            return;
    }
}

void posix_file::SetAppendMode() {
    const int flags = ::fcntl(fd_, F_GETFL);
    // The current flags are read first, so only O_APPEND is added and the other status flags stay.
    if (flags == -1 || ::fcntl(fd_, F_SETFL, flags | O_APPEND) == -1) {
        last_error() = ErrnoFileError(Common::FileErrorCode::WriteFailed, 210);
    }
}

void posix_file::UserIoctl(local_user_ioctl_request& request) {
    // The request passes through unsigned int before it widens, so a negative value keeps its 32
    // bits rather than being sign-extended; -1 becomes 0xFFFFFFFF.
    request.result = ::ioctl(fd_, static_cast<unsigned long>(static_cast<unsigned>(request.request)),
                             request.argument);
    // A failure sets only error_number and leaves last_error alone; the caller reads result and
    // errno from the request.
    if (request.result != 0) request.error_number = static_cast<std::uint32_t>(errno);
}

void posix_file::GetSector(local_sector_request& request) {
    int block_bytes = 0;
    if (::ioctl(fd_, FIGETBSZ, &block_bytes) != 0) {
        last_error() = PosixError(Common::FileErrorCode::NotSupported, nullptr, nullptr, "IOCTL", 220);
        return;
    }
    // The file-system block in 512-byte sectors; a 4096-byte block gives 8.
    const std::uint64_t block = static_cast<std::uint64_t>(block_bytes) / kSectorBytes;
    const off64_t position = ::lseek64(fd_, 0, SEEK_CUR);
    const std::uint64_t sector = static_cast<std::uint64_t>(position) / kSectorBytes;
    // FIBMAP takes the logical block index and replaces it with the physical block number. For
    // example, position 10000 is sector 19, block index 2 with 8 sectors per block, and 3 sectors
    // into it.
    int mapped = static_cast<int>(static_cast<std::uint32_t>(sector / block));
    if (::ioctl(fd_, FIBMAP, &mapped) != 0) {
        last_error() = PosixError(Common::FileErrorCode::NotSupported, nullptr, nullptr, "IOCTL", 225);
        return;
    }
    const std::uint64_t within = sector % block;
    // A physical block of 0 is an unmapped block and is reported as all ones. Otherwise the
    // physical block times the block size, plus the offset in sectors, gives the sector;
    // sectors_left counts to the block's end, 8 - 3 = 5 above.
    request.sector = mapped == 0 ? std::numeric_limits<std::uint64_t>::max()
                                 : static_cast<std::uint64_t>(static_cast<std::uint32_t>(mapped)) * block + within;
    request.sectors_left = block - within;
    request.flag = 0;
}

void posix_file::SetInodeFlags(inode_flags_request& request) {
    // The flags are read from request.flags; both set and get report a failure as WriteFailed.
    if (::ioctl(fd_, FS_IOC_SETFLAGS, &request.flags) != 0) {
        last_error() = ErrnoFileError(Common::FileErrorCode::WriteFailed, 230);
    }
}

void posix_file::GetInodeFlags(inode_flags_request& request) {
    if (::ioctl(fd_, FS_IOC_GETFLAGS, &request.flags) != 0) {
        last_error() = ErrnoFileError(Common::FileErrorCode::WriteFailed, 240);
    }
}

void posix_file::SetTimes(const local_file_times_request& request) {
    // futimes takes the access time first and then the modification time; creation_ms is not used
    // here.
    const timeval times[2] = {MillisecondsToTimeval(request.access_ms),
                              MillisecondsToTimeval(request.modification_ms)};
    if (::futimes(fd_, times) != 0) {
        last_error() = PosixError(Common::FileErrorCode::WriteFailed, nullptr, nullptr, "IOCTL", 250);
    }
}

void posix_file::GetAllocationMap(local_allocation_map_request& request) {
    // SEEK_DATA and SEEK_HOLE move the descriptor's offset. The position is read here with a zero
    // relative seek and sought back later.
    const std::uint64_t saved = SeekRelative(0);
    if (failed()) return;
    std::vector<std::int64_t> bounds;
    bool failed_seek = false;
    try {
        CollectDataBounds(fd_, request.offset, request.length, bounds, failed_seek);
    } catch (const std::bad_alloc&) {
        last_error() = PlainFileError(Common::FileErrorCode::OutOfMemory, "IOCTL", 275);
        Seek(static_cast<std::int64_t>(saved));
        return;
    }
    if (failed_seek) {
        const int error_number = errno;
        // EINVAL with nothing collected is taken to mean that the file system cannot tell data
        // from holes.
        if (error_number == EINVAL && bounds.empty()) {
            // The file system cannot tell data from holes.
            last_error() = PlainFileError(Common::FileErrorCode::NotSupported, "IOCTL", 260);
            return;
        }
        // ENXIO only says that no more data follows, so the bounds found so far are kept.
        if (error_number != ENXIO) {
            last_error() = PosixError(Common::FileErrorCode::SeekFailed, nullptr, nullptr, "IOCTL", 265);
            Seek(static_cast<std::int64_t>(saved));
            return;
        }
    }
    Seek(static_cast<std::int64_t>(saved));
    if (failed()) return;
    const std::size_t count = bounds.size() / 2;
    // The map is a count followed by one (start, length) pair per extent. The example above gives
    // {2, 0, 4096, 8192, 1808}.
    auto* map = static_cast<std::uint64_t*>(std::malloc((1 + 2 * count) * sizeof(std::uint64_t)));
    if (map == nullptr) {
        last_error() = PlainFileError(Common::FileErrorCode::OutOfMemory, "IOCTL", 270);
        return;
    }
    map[0] = count;
    for (std::size_t i = 0; i < count; ++i) {
        map[1 + 2 * i] = static_cast<std::uint64_t>(bounds[2 * i]);
        map[2 + 2 * i] = static_cast<std::uint64_t>(bounds[2 * i + 1] - bounds[2 * i]);
    }
    // The caller now owns the map and releases it with FreeAllocationMap.
    request.map = map;
}
