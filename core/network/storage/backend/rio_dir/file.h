#ifndef CORE_NETWORK_STORAGE_BACKEND_RIO_DIR_FILE_H
#define CORE_NETWORK_STORAGE_BACKEND_RIO_DIR_FILE_H

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/include/file/file.h"
#include "core/network/storage/backend/rio_dir/file_object.h"

namespace Network {
namespace Storage {
namespace Backend {

// The "WPAD" request that Pad sends; no file of the library answers it.
struct WritePadRequest : ioctl_request {
    std::uint64_t parameter = 8;
    std::uint64_t answer = 0;  // copied to the caller on success
    std::uint32_t count = 1;
    std::uint8_t flag = 0;
};

// An open file behind a handle: carries the host's file operations over to
// the file interfaces. Each operation's result is the file's sticky error,
// taken out so that the next operation starts clean; "call, then take the
// error" is one step per object, so the sync of a close and a running task
// never take each other's errors. Read-only handles
// refuse write, append, truncate and exclusive lock (0x4000c); write-only
// handles refuse read and shared lock (0x2850007).
class ZovFile final : public FileObject {
public:
    // Takes the opened file; flags are the open's ZOVFS_* flags. The
    // committed size starts as the file's size.
    ZovFile(std::unique_ptr<raccess_file> file, std::uint32_t flags,
            std::weak_ptr<TaskManager> manager);

    Common::Error Read(void* buffer, std::uint64_t size, std::uint64_t offset,
                       std::uint64_t* bytes_read) override;
    // Appends at the end (a null buffer asks the file to grow by size bytes).
    // Flushes by itself once the file has grown by 8 MiB since the last
    // committed size; only a successful flush moves the committed size.
    Common::Error Append(const void* buffer, std::uint64_t size, std::uint8_t flag,
                         zovfs_append_status_t* status) override;
    Common::Error Pad(std::uint64_t* out) override;
    // With read-only access: success without touching the file.
    Common::Error Sync() override;
    Common::Error SyncForClose() override;
    Common::Error Size(std::uint64_t* size) override;
    Common::Error Write(const void* buffer, std::uint64_t size, std::uint64_t offset,
                        std::uint64_t* written) override;
    Common::Error Truncate(std::uint64_t size) override;
    // Level 0 release, 1 shared, 2 exclusive, on the first byte, waiting.
    Common::Error Lock(std::uint32_t level) override;
    // Pairs (start, end); every pair is checked before any is sent.
    Common::Error Sparse(const std::uint64_t* ranges, std::uint64_t count) override;
    Common::Error GetAllocInfo(zovfs_alloc_status_t* status) override;

    std::uint64_t committed() const { return committed_; }
    // The failure of reading the size when the object was made; the open
    // fails with it.
    const Common::Error& open_error() const { return open_error_; }

private:
    Common::Error SyncLocked();
    Common::Error GetRIFile(ri_file** file);
    Common::Error GetROFile(ro_file** file);
    Common::Error TakeFileError();

    std::mutex operation_mutex_;  // held by every operation on the file
    std::unique_ptr<raccess_file> file_;
    std::uint32_t flags_;
    std::uint64_t committed_;
    Common::Error open_error_;
};

}  // namespace Backend
}  // namespace Storage
}  // namespace Network

#endif
