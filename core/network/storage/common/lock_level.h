#ifndef CORE_NETWORK_STORAGE_COMMON_LOCK_LEVEL_H
#define CORE_NETWORK_STORAGE_COMMON_LOCK_LEVEL_H

#include <cstdint>

namespace Network {
namespace Storage {

// A whole-file lock level.
enum LockLevel : std::uint32_t {
    LOCK_SHARED = 0,
    LOCK_NORMAL = 1,
    LOCK_EXCLUSIVE = 2,
    LOCK_NONE = 3,  // no lock held
};

}  // namespace Storage
}  // namespace Network

#endif
