/*
 * Reads the input into a growing string in blocks of at most 32768 bytes, dropping only bytes
 * before the current token's start. Peek fills until the wanted byte is buffered; once a read
 * yields nothing or fails, one NUL end marker is appended and later fills refuse.
 */
#include "core/file/xml_input_buffer.h"

#include "core/include/file/file.h"

namespace {

constexpr std::uint64_t kBlockSize = 32768;

}  // namespace

XmlInputBuffer::XmlInputBuffer(i_file& input, std::uint64_t first_limit)
    : input_(input), limit_(first_limit) {}

int XmlInputBuffer::Peek(std::size_t ahead) {
    // One fill may add fewer bytes than wanted, so fill repeats.
    while (ahead >= Buffered()) {
        if (!Fill()) return kNoByte;
    }
    return static_cast<unsigned char>(data_[cursor_ + ahead]);
}

bool XmlInputBuffer::IsEndMarker(std::size_t ahead) const {
    return end_ && cursor_ + ahead + 1 == data_.size();
}

void XmlInputBuffer::BeginToken() {
    for (std::size_t i = start_; i < cursor_; ++i) {
        const char byte = data_[i];
        if (byte == '\n') {
            ++line_;
            column_ = 0;
        } else if (byte == '\t') {
            // A tab moves to the next multiple of 8: column 3 becomes 8, column 8 becomes 16.
            column_ = (column_ | 7) + 1;
        } else {
            ++column_;
        }
    }
    start_ = cursor_;
}

void XmlInputBuffer::RemoveReadLimit() { limit_ = UINT64_MAX; }

bool XmlInputBuffer::Fill() {
    if (end_) return false;
    const std::uint64_t request = limit_ < kBlockSize ? limit_ : kBlockSize;
    // An exhausted first limit adds no end marker, so Peek answers kNoByte.
    if (request == 0) return false;
    // Shifting the data invalidates earlier Cursor pointers.
    data_.erase(0, start_);
    cursor_ -= start_;
    start_ = 0;
    const std::size_t old_size = data_.size();
    data_.resize(old_size + request);
    std::uint64_t done = 0;
    input_.Read(&data_[old_size], request, &done);
    if (done > request) done = request;
    data_.resize(old_size + done);
    limit_ -= done;
    // A failed read ends the input like the end of the data; the caller
    // finds the error on the input.
    if (done == 0 || input_.failed()) {
        end_ = true;
        data_.push_back('\0');
    }
    return true;
}
