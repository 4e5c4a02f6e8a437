#ifndef CORE_NETWORK_STORAGE_COMMON_REST_FILE_DELEGATE_H
#define CORE_NETWORK_STORAGE_COMMON_REST_FILE_DELEGATE_H

#include <memory>

#include "core/network/storage/common/file.h"

namespace Network {
namespace Storage {

class RestFile;

// What the environment hands out for a path: forwards every operation to
// the storage file and, when the last holder lets go, first stops what the
// file still has running.
class FileDelegate final : public File {
public:
    explicit FileDelegate(std::shared_ptr<RestFile> file);
    ~FileDelegate() override;

    void GetSize(std::uint64_t& size) override;
    void Lock(LockLevel old_level, LockLevel new_level) override;
    void Unlock(LockLevel old_level) override;
    void RefreshLock(LockLevel level) override;
    void AdviseSequentialRead(std::uint64_t offset, std::uint64_t length) override;
    void Read(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t length, std::uint64_t& read,
              bool no_read_ahead) override;
    void Append(const std::uint8_t* data, std::uint64_t length) override;
    void Flush() override;
    void ApplySparse(const SparseRanges& ranges) override;
    void GetAllocInfo(std::uint64_t offset, std::uint64_t& granularity, std::uint64_t& unit,
                      std::vector<std::uint64_t>& entries) override;
    void GetSwapContentContext(std::vector<std::uint8_t>& context) override;
    void SwapContent(const std::vector<std::uint8_t>& context) override;

    const std::shared_ptr<RestFile>& file() const { return file_; }

private:
    std::shared_ptr<RestFile> file_;
};

}  // namespace Storage
}  // namespace Network

#endif
