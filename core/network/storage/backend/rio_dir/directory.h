#ifndef CORE_NETWORK_STORAGE_BACKEND_RIO_DIR_DIRECTORY_H
#define CORE_NETWORK_STORAGE_BACKEND_RIO_DIR_DIRECTORY_H

#include <memory>

#include "core/include/file/dir.h"
#include "core/network/storage/backend/rio_dir/file_object.h"

namespace Network {
namespace Storage {
namespace Backend {

// An open directory listing behind a handle: packs the iterator's entries
// into the host's buffer, call after call, and ends with the end record.
// One listing call runs at a time (queue limit 1).
class ZovDirectory final : public FileObject {
public:
    // Takes the iterator and the directory it came from (which must outlive
    // it).
    ZovDirectory(std::unique_ptr<i_dir::iterator> iterator, std::unique_ptr<rio_dir> directory,
                 std::weak_ptr<TaskManager> manager);
    ~ZovDirectory() override;

    bool IsDirectory() const override;
    // Fills the buffer with as many entries as fit, in the iterator's order;
    // an entry that does not fit comes first in the next call. Once the end
    // record was delivered or the listing failed, 0x285000a.
    Common::Error ReadDir(zovfs_readdir_status_t* status) override;

private:
    void Release();

    // Declared in this order so that the iterator goes before its directory.
    std::unique_ptr<rio_dir> directory_;
    std::unique_ptr<i_dir::iterator> iterator_;
};

}  // namespace Backend
}  // namespace Storage
}  // namespace Network

#endif
