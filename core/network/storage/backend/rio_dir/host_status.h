#ifndef CORE_NETWORK_STORAGE_BACKEND_RIO_DIR_HOST_STATUS_H
#define CORE_NETWORK_STORAGE_BACKEND_RIO_DIR_HOST_STATUS_H

#include "core/common/error.h"
#include "zovfs.h"

namespace Network {
namespace Storage {
namespace Backend {

// The mount back end's own codes (facility Common::Facility::Backend). None
// carries a catalogue message.
namespace BackendErrorCode {
constexpr Common::ErrorCode NotFound = ZOVFS_STATUS_NOT_FOUND;
constexpr Common::ErrorCode HandleBusy = ZOVFS_STATUS_BUSY;
constexpr Common::ErrorCode HandlesOpen = ZOVFS_STATUS_HANDLES_OPEN;
constexpr Common::ErrorCode QueueFull = ZOVFS_STATUS_QUEUE_FULL;  // field "TaskLimit"
constexpr Common::ErrorCode NotOpenForReading = ZOVFS_STATUS_NOT_READABLE;
constexpr Common::ErrorCode PathInUse = ZOVFS_STATUS_PATH_IN_USE;  // field "FileName"
constexpr Common::ErrorCode ListingBufferTooSmall = ZOVFS_STATUS_BUFFER_TOO_SMALL;
constexpr Common::ErrorCode ListingEnded = ZOVFS_STATUS_LISTING_ENDED;
constexpr Common::ErrorCode AlreadyExists = ZOVFS_STATUS_EXISTS;
constexpr Common::ErrorCode NotSupported = ZOVFS_STATUS_NOT_SUPPORTED;
}  // namespace BackendErrorCode

static_assert(Common::HighWord(BackendErrorCode::NotFound) == Common::Facility::Backend,
              "back end codes live in the back end's facility");

// The host's int status of an error: 0 for success; "not found",
// "already exists" and "not supported" in their back-end forms; any other
// code as it is.
int ToHostStatus(const Common::Error& error) noexcept;

}  // namespace Backend
}  // namespace Storage
}  // namespace Network

#endif
