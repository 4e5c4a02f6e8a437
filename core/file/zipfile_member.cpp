// Opening a member: its local header and, for a deflated member, the
// inflation stream.
#include <new>
#include <utility>

#include "core/file/zipfile_classes.h"

namespace {

using Common::FileErrorCode::Corrupted;
using Common::FileErrorCode::NotSupported;
using Common::FileErrorCode::OutOfMemory;

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kLocalHeaderSize = 30;
// Sizes and CRC-32 follow the data instead of filling the header.
constexpr std::uint16_t kSizesAfterData = 8;

constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;

}  // namespace

file_in_zip::file_in_zip(std::shared_ptr<zip_file_state> state, const std::uint8_t* entry)
    : state_(std::move(state)),
      entry_(entry),
      local_header_offset_(state_->base + ZipCentral::LocalHeaderOffset(entry)),
      uncompressed_size_(ZipCentral::UncompressedSize(entry)) {
    ReadLocalHeader();
    // A stored member needs no stream. A member whose header failed keeps that error and gets no
    // stream either.
    if (failed() || ZipCentral::Method(entry_) != kDeflated) return;

    input_.reset(new (std::nothrow) std::uint8_t[kInputSize]);
    stream_.reset(new (std::nothrow) z_stream());
    if (input_ == nullptr || stream_ == nullptr ||
        inflateInit2(stream_.get(), -MAX_WBITS) != Z_OK) {
        input_.reset();
        stream_.reset();
        last_error() = ZipError(OutOfMemory, "file_in_zip", 520);
    }
}

void file_in_zip::ReadLocalHeader() {
    const std::uint16_t method = ZipCentral::Method(entry_);
    // The method is checked before the lock is taken or any byte is read, so an unsupported member
    // costs no I/O.
    if (method != kStored && method != kDeflated) {
        last_error() = ZipError(NotSupported, "ReadLocalHeader", 505);
        return;
    }
    // The recursive lock spans both the seek and the read, so no other member can move the shared
    // source between them.
    Common::RecursiveMutexLocker hold(state_->mutex);
    ri_file& source = *state_->source;
    std::uint8_t header[kLocalHeaderSize];
    source.Seek(static_cast<std::int64_t>(local_header_offset_));
    ReadExactly(source, header, sizeof(header));
    if (source.failed()) {
        last_error() = ZipReadError(source, "ReadLocalHeader", 510);
        return;
    }
    // When the flag is set, the local header's CRC and sizes are not compared, and only the
    // central directory's values are used.
    const bool sizes_after_data = (ZipU16(header + 6) & kSizesAfterData) != 0;
    if (ZipU32(header) != kLocalSignature || ZipU16(header + 8) != method ||
        (!sizes_after_data && (ZipU32(header + 14) != ZipCentral::Crc(entry_) ||
                               ZipU32(header + 18) != ZipCentral::CompressedSize(entry_) ||
                               ZipU32(header + 22) != ZipCentral::UncompressedSize(entry_)))) {
        last_error() = ZipError(Corrupted, "ReadLocalHeader", 515);
        return;
    }
    // The data starts after the local header's own name and extra field, whose lengths can differ
    // from the central ones. For example, a header at 100 with a 6-byte name and no extra field
    // puts the data at 136.
    data_position_ = local_header_offset_ + kLocalHeaderSize + ZipU16(header + 26) + ZipU16(header + 28);
    // Read counts these down. When uncompressed_left_ reaches 0, the next read checks the CRC.
    compressed_left_ = ZipCentral::CompressedSize(entry_);
    uncompressed_left_ = ZipCentral::UncompressedSize(entry_);
}

file_in_zip::~file_in_zip() {
    // stream_ is set only after inflateInit2 has succeeded.
    if (stream_ != nullptr) inflateEnd(stream_.get());
}

std::uint64_t file_in_zip::Rewind() {
    // A member can be read only once, from start to end. Any earlier error is kept in place of
    // NotSupported.
    if (!failed()) last_error() = ZipError(NotSupported, "Rewind", 530);
    return 0;
}

// This is the size declared in the central directory, whatever number of bytes has been read so
// far.
std::uint64_t file_in_zip::GetSize() { return uncompressed_size_; }
