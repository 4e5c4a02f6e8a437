#ifndef CORE_NETWORK_STORAGE_COMMON_FILE_H
#define CORE_NETWORK_STORAGE_COMMON_FILE_H

#include <cstdint>
#include <utility>
#include <vector>

#include "core/network/storage/common/lock_level.h"

namespace Network {
namespace Storage {

// Byte ranges {offset, end} that hold no data.
using SparseRanges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// One stored file, as the storage environment hands it out. Every operation
// throws Common::Error on failure. Held by std::shared_ptr.
class File {
public:
    virtual ~File() = default;
    // The committed size.
    virtual void GetSize(std::uint64_t& size) = 0;
    // Lock levels; what they exclude is the implementation's business.
    virtual void Lock(LockLevel old_level, LockLevel new_level) = 0;
    virtual void Unlock(LockLevel old_level) = 0;
    virtual void RefreshLock(LockLevel level) = 0;
    // The reader will go on reading from offset for about length bytes.
    virtual void AdviseSequentialRead(std::uint64_t offset, std::uint64_t length) = 0;
    // Reads up to length bytes at offset into buffer; read receives the
    // count (less at the end of the file). no_read_ahead bypasses the
    // read-ahead.
    virtual void Read(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t length, std::uint64_t& read,
                      bool no_read_ahead) = 0;
    // Appends at the end; Flush makes every appended byte stored.
    virtual void Append(const std::uint8_t* data, std::uint64_t length) = 0;
    virtual void Flush() = 0;
    virtual void ApplySparse(const SparseRanges& ranges) = 0;
    // The allocation map from offset: its granularity, unit and entries.
    virtual void GetAllocInfo(std::uint64_t offset, std::uint64_t& granularity, std::uint64_t& unit,
                              std::vector<std::uint64_t>& entries) = 0;
    virtual void GetSwapContentContext(std::vector<std::uint8_t>& context) = 0;
    virtual void SwapContent(const std::vector<std::uint8_t>& context) = 0;
};

}  // namespace Storage
}  // namespace Network

#endif
