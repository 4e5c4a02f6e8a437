#ifndef CORE_NETWORK_STORAGE_COMMON_FILE_READ_ASYNC_H
#define CORE_NETWORK_STORAGE_COMMON_FILE_READ_ASYNC_H

#include <cstdint>
#include <memory>

#include "core/network/storage/common/storage_ioctl.h"

namespace Network {
namespace Storage {

class ReadOnlyFile;

// Reads [offset, offset + size) of the file on a pool thread of its own,
// bypassing the read-ahead, in pieces of at most 2 MiB through one buffer:
// each piece goes to receiver->OnData before the next is read; a read of 0
// bytes ends the range early. Then receiver->OnComplete is called exactly
// once: with success, with the Common::Error of a read or of OnData, or with
// 0x4001f for a negative size (nothing is read then). What OnComplete throws
// is traced and swallowed. The task keeps the file alive until it ends.
// When no thread can be had, OnComplete gets that failure on the calling
// thread. receiver must not be null.
void StartReadAsync(std::shared_ptr<ReadOnlyFile> file, std::int64_t offset, std::int64_t size,
                    read_async_ioctl::callback* receiver);

}  // namespace Storage
}  // namespace Network

#endif
