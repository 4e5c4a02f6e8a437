#ifndef CORE_NETWORK_STORAGE_COMMON_STORAGE_IOCTL_H
#define CORE_NETWORK_STORAGE_COMMON_STORAGE_IOCTL_H

// The tagged requests that stored files answer; in-process records.

#include <cstdint>
#include <vector>

#include "core/common/error.h"
#include "core/include/file/file.h"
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

// "PRED": answers the file's positional reader (null when it has none).
struct PositionalReaderRequest : ioctl_request {
    pread_file* reader = nullptr;

    PositionalReaderRequest() { tag = kIoctlPositionalReader; }
};

// "REAS": reads [offset, offset + size) on a thread of its own and hands the
// pieces, in order, to the receiver. The request returns at once; the
// receiver must stay alive until its OnComplete has returned.
struct read_async_ioctl : ioctl_request {
    class callback {
    public:
        // The next piece of the range, starting at offset; bytes are valid
        // only during the call. A thrown Common::Error ends the read.
        virtual void OnData(std::int64_t offset, const std::uint8_t* bytes, std::uint64_t count) = 0;
        // Called exactly once, at the end, with success or the failure.
        // What it throws is traced and swallowed, so it may free itself.
        virtual void OnComplete(const Common::Error& result) = 0;

    protected:
        // Not deleted through this interface.
        ~callback() = default;
    };

    std::int64_t offset = 0;
    std::int64_t size = 0;
    callback* receiver = nullptr;

    read_async_ioctl() { tag = kIoctlReadAsync; }
};

// "ADVS": a hint about the coming reads; only sequential reading is acted
// on.
constexpr std::uint32_t kAdviceSequential = 1;
struct AdviseRequest : ioctl_request {
    std::int64_t offset = 0;
    std::int64_t size = 0;
    std::uint32_t advice = 0;

    AdviseRequest() { tag = kIoctlAdvise; }
};

// The phases of a swap of contents between two files open for appending:
// the receiver is asked for its content context (the context is empty), or
// is handed the sender's.
constexpr std::uint32_t kSwapAskContext = 0x1234;
constexpr std::uint32_t kSwapCarryContext = 0x1235;

// "SFDT": swaps the contents of the file it is sent to with the partner's.
// Any error ends as the sticky error of the file it was sent to.
struct SetFileDataRequest : ioctl_request {
    rio_file* partner = nullptr;

    SetFileDataRequest() { tag = kIoctlSetFileData; }
};

// "SFDM": one message of the swap between two files (see the phases).
struct SetFileDataMessage : ioctl_request {
    rio_file* reply_to = nullptr;
    std::vector<std::uint8_t> context;
    std::uint32_t phase = 0;

    SetFileDataMessage() { tag = kIoctlSetFileDataMessage; }
};

}  // namespace Storage
}  // namespace Network

#endif
