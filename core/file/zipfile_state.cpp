// Opening an archive: the search for the end record and the one read of the
// central directory.
#include <algorithm>
#include <new>

#include "core/file/zipfile_classes.h"

namespace {

using Common::FileErrorCode::Corrupted;
using Common::FileErrorCode::OutOfMemory;
using Common::FileErrorCode::ReadFailed;

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEndRecordSize = 22;
// The end record is searched in the last 65535 bytes, so a comment and other
// data of up to 65513 bytes may follow it; blocks overlap by 4 bytes.
constexpr std::uint64_t kSearchLimit = 65517;
constexpr std::uint64_t kSearchBlock = 1024;

// True when count entries, each with its name, extra field and comment, lie
// inside the directory one after the other.
bool EntriesFit(const std::uint8_t* directory, std::uint64_t size, std::uint32_t count) {
    std::uint64_t offset = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (size - offset < ZipCentral::kFixedSize) return false;
        const std::uint64_t length = ZipCentral::Length(directory + offset);
        if (size - offset < length) return false;
        offset += length;
    }
    return true;
}

}  // namespace

Common::Error ZipReadError(file_object& source, const char* function, std::uint32_t line) {
    Common::Error error = ZipError(ReadFailed, function, line);
    error.AttachCause(Common::Error::TakeError(source.last_error()));
    return error;
}

bool zip_file_state::Holds(const std::uint8_t* entry, std::uint32_t remaining) const {
    if (directory == nullptr) return false;
    const std::uint8_t* at = directory.get();
    for (std::uint32_t left = count; left > 0; --left) {
        if (at == entry) return left == remaining;
        at += ZipCentral::Length(at);
    }
    return false;
}

std::uint64_t SearchCentralDir(ri_file& source, Common::Error& error) {
    const std::uint64_t size = source.GetSize();
    if (size < 19) {
        error = ZipError(Corrupted, "SearchCentralDir", 110);
        return 0;
    }
    const std::uint64_t limit = std::min<std::uint64_t>(size - 19, kSearchLimit);
    if (limit < 5) {
        error = ZipError(Corrupted, "SearchCentralDir", 115);
        return 0;
    }
    std::uint8_t block[kSearchBlock];
    std::uint64_t back = 4;
    for (;;) {
        back = std::min<std::uint64_t>(back + kSearchBlock - 4, limit);
        const std::uint64_t position = size - 18 - back;
        const std::uint64_t length = std::min(back, kSearchBlock);
        source.Seek(static_cast<std::int64_t>(position));
        ReadExactly(source, block, length);
        if (source.failed()) {
            error = ZipReadError(source, "SearchCentralDir", 125);
            return 0;
        }
        // Nearest the end first.
        for (std::uint64_t offset = length - 3; offset-- > 0;) {
            if (ZipU32(block + offset) == kEndSignature) {
                error = Common::Error();
                return position + offset;
            }
        }
        if (back >= limit) {
            error = ZipError(Corrupted, "SearchCentralDir", 135);
            return 0;
        }
    }
}

Common::Error ReadCentralDirectory(zip_file_state& state) {
    ri_file& source = *state.source;
    Common::Error error;
    const std::uint64_t position = SearchCentralDir(source, error);
    if (error.Failed()) return error;

    std::uint8_t end[kEndRecordSize];
    source.Seek(static_cast<std::int64_t>(position));
    ReadExactly(source, end, sizeof(end));
    if (source.failed()) return ZipReadError(source, "zip_file_impl", 160);

    const std::uint16_t disk = ZipU16(end + 4);
    const std::uint16_t directory_disk = ZipU16(end + 6);
    const std::uint16_t entries_here = ZipU16(end + 8);
    const std::uint16_t total = ZipU16(end + 10);
    const std::uint32_t directory_size = ZipU32(end + 12);
    const std::uint32_t directory_offset = ZipU32(end + 16);
    // In 64 bits: a 32-bit sum can wrap and put the archive's start before
    // the file's.
    if (disk != 0 || directory_disk != 0 || entries_here != total || total == 0 ||
        position < std::uint64_t{directory_offset} + directory_size) {
        return ZipError(Corrupted, "zip_file_impl", 170);
    }

    state.count = total;
    state.directory_size = directory_size;
    state.base = position - directory_size - directory_offset;
    source.Seek(static_cast<std::int64_t>(position - directory_size));
    std::unique_ptr<std::uint8_t[]> directory(new (std::nothrow) std::uint8_t[directory_size]);
    if (directory == nullptr) return ZipError(OutOfMemory, "zip_file_impl", 180);
    ReadExactly(source, directory.get(), directory_size);
    if (source.failed()) return ZipReadError(source, "zip_file_impl", 185);
    // Damaged length fields must not lead a walk out of the buffer.
    if (!EntriesFit(directory.get(), directory_size, total)) {
        return ZipError(Corrupted, "zip_file_impl", 190);
    }
    state.directory = std::move(directory);
    return Common::Error();
}
