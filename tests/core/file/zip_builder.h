#ifndef TESTS_CORE_FILE_ZIP_BUILDER_H
#define TESTS_CORE_FILE_ZIP_BUILDER_H

// Writes zip archives for the reader's tests: stored and raw-deflated
// members made with zlib, and the offsets of every record, so that a test
// can damage exactly the field it is about.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ZipTesting {

constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;

struct ZipMember {
    ZipMember(std::string name_, std::string data_, std::uint16_t method_ = kDeflated,
              std::optional<std::string> raw_ = std::nullopt)
        : name(std::move(name_)), data(std::move(data_)), method(method_), raw(std::move(raw_)) {}

    std::string name;
    std::string data;  // the uncompressed bytes: sizes and CRC-32 come from them
    std::uint16_t method = kDeflated;
    // Written as the member's data instead of data stored or deflated (a
    // truncated stream, bytes of another method).
    std::optional<std::string> raw;
    // Bit 3: the local header leaves sizes and CRC-32 at 0, and a data
    // descriptor follows the data.
    std::uint16_t flags = 0;
    std::string local_extra;
    std::string central_extra;
    std::string central_comment;
};

struct ZipLayout {
    std::string leading;   // before the archive; offsets count from behind it
    std::string trailing;  // after the end record
    std::string comment;   // the archive comment, at the end of the end record
};

struct ZipImage {
    std::string bytes;
    // Offsets in bytes (leading data included).
    std::vector<std::uint64_t> local;    // each member's local header
    std::vector<std::uint64_t> central;  // each member's central entry
    std::uint64_t directory = 0;         // the central directory
    std::uint64_t end = 0;               // the end record
};

ZipImage BuildZip(const std::vector<ZipMember>& members, const ZipLayout& layout = {});

// Raw deflate (no header, no trailer).
std::string Deflate(const std::string& data);
std::uint32_t Crc32(const std::string& data);

void PutU16(std::string& bytes, std::uint64_t at, std::uint16_t value);
void PutU32(std::string& bytes, std::uint64_t at, std::uint32_t value);

// Bytes that compress a little but not to nothing, different per seed.
std::string PatternBytes(std::size_t size, std::uint32_t seed);

}  // namespace ZipTesting

#endif
