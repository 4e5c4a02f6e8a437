#ifndef CORE_NETWORK_STORAGE_COMMON_FILE_READ_H
#define CORE_NETWORK_STORAGE_COMMON_FILE_READ_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/network/storage/common/file_lock.h"

namespace Network {
namespace Storage {

// A stored file open for reading. Every operation throws Common::Error.
// Thread-safe.
class ReadOnlyFile : public FileBase {
public:
    // As FileBase.
    ReadOnlyFile(std::shared_ptr<Environment> environment, std::u16string name, FileOpening opening);
    ~ReadOnlyFile() override;

    // Up to length bytes at offset; read receives the count (0 at or past
    // the end). no_read_ahead reads the objects directly instead of through
    // the storage file's read-ahead.
    virtual void Read(void* buffer, std::uint64_t offset, std::uint64_t length, std::uint64_t& read,
                      bool no_read_ahead);
    // ChangeLockLevel(LOCK_SHARED) and ChangeLockLevel(LOCK_NONE).
    virtual void LockShared();
    virtual void Unlock();

    void AdviseSequentialRead(std::uint64_t offset, std::uint64_t length);
    void GetAllocInfo(std::uint64_t offset, std::uint64_t& granularity, std::uint64_t& unit,
                      std::vector<std::uint64_t>& entries);
};

// Opens an existing stored file for reading (a missing object fails with
// 0x40011). Without lock_ranges the whole file is held at LOCK_SHARED at
// once. Throws the failure of either step.
std::shared_ptr<ReadOnlyFile> MakeReadOnlyFile(std::shared_ptr<Environment> environment, const std::u16string& name,
                                               bool lock_ranges);

}  // namespace Storage
}  // namespace Network

#endif
