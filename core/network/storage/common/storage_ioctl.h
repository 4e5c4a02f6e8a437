#ifndef CORE_NETWORK_STORAGE_COMMON_STORAGE_IOCTL_H
#define CORE_NETWORK_STORAGE_COMMON_STORAGE_IOCTL_H

// The tagged requests that stored files answer; in-process records.

#include <cstdint>
#include <vector>

#include "core/include/file/ioctl.h"

namespace Network {
namespace Storage {

// "ALCI": the allocation map from offset on. offset is in and out (out: just
// past the units described); granularity, unit and entries are out, each
// entry describing unit bytes.
struct AllocationInfoRequest : ioctl_request {
    std::int64_t offset = 0;
    std::uint64_t granularity = 0;
    std::uint64_t unit = 0;
    std::vector<std::uint64_t> entries;

    AllocationInfoRequest() { tag = kIoctlAllocationInfo; }
};

// "SDAT": marks [offset, offset + length) as holding no data; applied at the
// next flush.
struct SparseDataRequest : ioctl_request {
    std::int64_t offset = 0;
    std::int64_t length = 0;

    SparseDataRequest() { tag = kIoctlSparseData; }
};

}  // namespace Storage
}  // namespace Network

#endif
