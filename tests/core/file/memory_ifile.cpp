/*
 * Serves reads from an in-memory byte string, clipping each to what remains, the size asked and an
 * optional cap, and failing any read that crosses a set offset.
 */
#include "tests/core/file/memory_ifile.h"

#include <cstring>
#include <utility>

MemoryIFile::MemoryIFile(std::string data, std::uint64_t max_per_read)
    : data_(std::move(data)), max_per_read_(max_per_read) {}

void MemoryIFile::Read(void* buffer, std::uint64_t size, std::uint64_t* done) {
    // Logged before the failure check, so blocked reads still appear in requests().
    requests_.push_back(size);
    *done = 0;
    if (failed()) return;
    std::uint64_t count = data_.size() - position_;
    if (count > size) count = size;
    if (max_per_read_ != 0 && count > max_per_read_) count = max_per_read_;
    if (count > 0 && position_ + count > fail_at_) {
        last_error() = Common::MakeFileError(Common::FileErrorCode::ReadFailed,
                                             Common::MakeErrorLocation("tests/memory_ifile", "Read", 1));
        return;
    }
    std::memcpy(buffer, data_.data() + position_, count);
    position_ += count;
    *done = count;
}
