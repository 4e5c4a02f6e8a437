#ifndef CORE_NETWORK_STORAGE_COMMON_DIR_ENTRY_H
#define CORE_NETWORK_STORAGE_COMMON_DIR_ENTRY_H

#include <cstdint>
#include <map>
#include <string>

namespace Network {
namespace Storage {

// The kind of an entry not yet read: listings give objects without kind,
// size and time.
constexpr std::uint32_t kEntryNotYetRead = 137;
constexpr std::uint32_t kEntryRegular = 0;
constexpr std::uint32_t kEntryDirectory = 128;

// One entry of a directory of the store.
struct DirEntry {
    std::uint32_t type = kEntryNotYetRead;
    std::int64_t size = -1;            // -1 until read
    std::int64_t allocated_size = -1;  // -1 until read
    std::int64_t modification_time = 0;  // milliseconds since 1970; 0 until read
};

// A listing: entries by UTF-16 name, ordered by 16-bit code units (a name
// before the longer names it begins).
using DirectoryEntryMap = std::map<std::u16string, DirEntry>;

}  // namespace Storage
}  // namespace Network

#endif
