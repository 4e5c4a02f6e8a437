/*
 * Maps an error's code to the host's int status: the three file codes that have a back-end
 * counterpart become that counterpart, and every other code is only cast to int.
 */
#include "core/network/storage/backend/rio_dir/host_status.h"

namespace Network {
namespace Storage {
namespace Backend {

int ToHostStatus(const Common::Error& error) noexcept {
    switch (error.Code()) {
        case Common::FileErrorCode::NotFound:
            return static_cast<int>(BackendErrorCode::NotFound);
        case Common::FileErrorCode::AlreadyExists:
            return static_cast<int>(BackendErrorCode::AlreadyExists);
        case Common::FileErrorCode::NotSupported:
            return static_cast<int>(BackendErrorCode::NotSupported);
        default:
            return static_cast<int>(error.Code());
    }
}

}  // namespace Backend
}  // namespace Storage
}  // namespace Network
