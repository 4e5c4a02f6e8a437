// Reading a member: stored bytes straight into the caller's buffer, deflated
// ones through the member's own stream, and the CRC-32 check after the last
// byte.
#include <algorithm>

#include "core/file/zipfile_classes.h"

namespace {

using Common::FileErrorCode::Corrupted;

}  // namespace

std::uint64_t file_in_zip::Inflate(void* buffer, std::uint32_t want) {
    ri_file& source = *state_->source;
    z_stream& stream = *stream_;
    stream.next_out = static_cast<Bytef*>(buffer);
    stream.avail_out = want;
    do {
        if (stream.avail_in == 0 && compressed_left_ > 0) {
            source.Seek(static_cast<std::int64_t>(data_position_));
            std::uint64_t count = 0;
            source.Read(input_.get(), std::min(compressed_left_, kInputSize), &count);
            if (source.failed()) {
                last_error() = ZipReadError(source, "Read", 610);
                break;
            }
            compressed_left_ -= static_cast<std::uint32_t>(count);
            data_position_ += count;
            stream.next_in = input_.get();
            stream.avail_in = static_cast<uInt>(count);
        }
        // Stream end and every failure stop here; data missing behind it
        // shows as a read that delivers nothing.
        if (inflate(&stream, Z_SYNC_FLUSH) != Z_OK) break;
    } while (stream.avail_out > 0);
    return want - stream.avail_out;
}

void file_in_zip::Read(void* buffer, std::uint64_t size, std::uint64_t* done) {
    *done = 0;
    if (size == 0 || failed()) return;
    Common::RecursiveMutexLocker hold(state_->mutex);

    if (uncompressed_left_ == 0) {
        // The first read after the last byte checks the whole member.
        if (crc_ != ZipCentral::Crc(entry_)) last_error() = ZipError(Corrupted, "Read", 620);
        return;
    }

    const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, uncompressed_left_));
    std::uint64_t count = 0;
    if (stream_ == nullptr) {
        ri_file& source = *state_->source;
        source.Seek(static_cast<std::int64_t>(data_position_));
        source.Read(buffer, std::min(want, compressed_left_), &count);
        if (source.failed()) {
            last_error() = ZipReadError(source, "Read", 605);
            count = 0;
        } else {
            data_position_ += count;
            compressed_left_ -= static_cast<std::uint32_t>(count);
        }
    } else {
        count = Inflate(buffer, want);
    }
    uncompressed_left_ -= static_cast<std::uint32_t>(count);

    if (count != 0) {
        crc_ = static_cast<std::uint32_t>(
            crc32(crc_, static_cast<const Bytef*>(buffer), static_cast<uInt>(count)));
        *done = count;
        return;
    }
    // Nothing came before the declared size was reached.
    if (!failed()) last_error() = ZipError(Corrupted, "Read", 615);
}
