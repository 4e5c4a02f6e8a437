/*
 * Four-letter tags that name the IOCTL requests, grouped by the kind of object that serves them,
 * and the record for the inode-flags request.
 */
#ifndef CORE_INCLUDE_FILE_IOCTL_H
#define CORE_INCLUDE_FILE_IOCTL_H

#include <cstdint>

#include "core/common/file_object.h"

// The value of a request tag: its four ASCII letters in memory order, the
// first letter lowest.
constexpr std::uint64_t MakeIoctlTag(const char (&letters)[5]) {
    // Each letter takes one byte, the first lowest: for "GUFL", G 0x47, U 0x55, F 0x46 and L 0x4C
    // give 0x4C465547. The array's fifth char, the string's terminator, is not used, and the upper
    // 32 bits stay 0.
    return static_cast<std::uint64_t>(static_cast<unsigned char>(letters[0])) |
           static_cast<std::uint64_t>(static_cast<unsigned char>(letters[1])) << 8 |
           static_cast<std::uint64_t>(static_cast<unsigned char>(letters[2])) << 16 |
           static_cast<std::uint64_t>(static_cast<unsigned char>(letters[3])) << 24;
}

// Local files.
constexpr std::uint64_t kIoctlGetInodeFlags = MakeIoctlTag("GUFL");
constexpr std::uint64_t kIoctlSetInodeFlags = MakeIoctlTag("SUFL");
constexpr std::uint64_t kIoctlSetFileTimes = MakeIoctlTag("SFTM");
constexpr std::uint64_t kIoctlGetSecurity = MakeIoctlTag("GSEC");
constexpr std::uint64_t kIoctlUserIoctl = MakeIoctlTag("UIOC");
constexpr std::uint64_t kIoctlAllocationMap = MakeIoctlTag("ALCM");
// Any file.
constexpr std::uint64_t kIoctlSetAppendMode = MakeIoctlTag("SAMI");
constexpr std::uint64_t kIoctlPositionalReader = MakeIoctlTag("PRED");
constexpr std::uint64_t kIoctlWritePad = MakeIoctlTag("WPAD");
// Local directories.
constexpr std::uint64_t kIoctlSetDirectoryTimes = MakeIoctlTag("STME");
constexpr std::uint64_t kIoctlBackup = MakeIoctlTag("BKUP");
constexpr std::uint64_t kIoctlRestore = MakeIoctlTag("RSTR");
constexpr std::uint64_t kIoctlGetSymLinkPolicy = MakeIoctlTag("GSYP");
// Stored files.
constexpr std::uint64_t kIoctlAllocationInfo = MakeIoctlTag("ALCI");
constexpr std::uint64_t kIoctlReadAsync = MakeIoctlTag("REAS");
constexpr std::uint64_t kIoctlAdvise = MakeIoctlTag("ADVS");
constexpr std::uint64_t kIoctlSparseData = MakeIoctlTag("SDAT");
constexpr std::uint64_t kIoctlSetFileData = MakeIoctlTag("SFDT");
constexpr std::uint64_t kIoctlSetFileDataMessage = MakeIoctlTag("SFDM");

// These pin the byte order, so changing the shifts in MakeIoctlTag stops the build.
static_assert(kIoctlGetInodeFlags == 0x4C465547, "tag letters in memory order");
static_assert(kIoctlWritePad == 0x44415057, "tag letters in memory order");

// "GUFL": the entry's inode flags (answer).
struct inode_flags_request : ioctl_request {
    // Written by the handler, read by the caller after the IOCTL returns.
    std::uint32_t flags;
};

#endif
