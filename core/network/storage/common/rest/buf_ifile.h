#ifndef CORE_NETWORK_STORAGE_COMMON_REST_BUF_IFILE_H
#define CORE_NETWORK_STORAGE_COMMON_REST_BUF_IFILE_H

#include <cstdint>
#include <cstring>
#include <memory>

#include "core/include/file/file.h"

namespace Network {
namespace Storage {

// Bytes in memory read through the file interfaces, so that a response body
// can be handed to readers of files (the XML reader). Reads only; every
// other operation keeps the interfaces' defaults. A position outside the
// data is allowed and reads nothing.
template <typename Unit>
class buf_ifile final : public ri_file {
    static_assert(sizeof(Unit) == 1, "buf_ifile reads bytes");

public:
    // Borrows size units at data; they must outlive the file.
    buf_ifile(const Unit* data, std::uint64_t size) : data_(data), size_(size) {}
    // Owns the units and frees them with the file.
    buf_ifile(std::unique_ptr<Unit[]> owned, std::uint64_t size)
        : owned_(std::move(owned)), data_(owned_.get()), size_(size) {}

    void Read(void* buffer, std::uint64_t length, std::uint64_t* read) override {
        *read = 0;
        if (position_ < 0 || static_cast<std::uint64_t>(position_) >= size_) return;
        const std::uint64_t start = static_cast<std::uint64_t>(position_);
        const std::uint64_t count = length < size_ - start ? length : size_ - start;
        std::memcpy(buffer, data_ + start, count);
        position_ += static_cast<std::int64_t>(count);
        *read = count;
    }

    std::uint64_t Seek(std::int64_t offset) override { return Moved(offset); }
    std::uint64_t SeekRelative(std::int64_t delta) override {
        return Moved(static_cast<std::int64_t>(static_cast<std::uint64_t>(position_) +
                                               static_cast<std::uint64_t>(delta)));
    }
    std::uint64_t SeekEnd(std::int64_t offset) override {
        return Moved(static_cast<std::int64_t>(size_ + static_cast<std::uint64_t>(offset)));
    }

private:
    std::uint64_t Moved(std::int64_t position) {
        position_ = position;
        return static_cast<std::uint64_t>(position_);
    }

    std::unique_ptr<Unit[]> owned_;
    const Unit* data_;
    std::int64_t position_ = 0;
    std::uint64_t size_;
};

}  // namespace Storage
}  // namespace Network

#endif
