/*
 * Builds a zip archive in memory with every member stored uncompressed. WriteStoredZip appends
 * each member's local header, name and data to one buffer, and its central directory entry to a
 * second. It then joins the two and adds the end record, so the local buffer's length when a
 * member starts is also that member's offset in the archive. AddCommonFields writes the run of
 * fields that both header kinds share, in the same order, so the two copies always agree.
 */
#include "tools/resource_archive/stored_zip.h"

#include <zlib.h>

#include <cstdint>
#include <limits>

namespace ResourceArchive {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kStored = 0;
// 1980-01-01 00:00, the first date the format can hold.
constexpr std::uint16_t kDosTime = 0;
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;

// Zip fields are little-endian; AddU16 and AddU32 append, so the fields come out in the order of
// the calls.
void AddU16(std::string& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>(value >> 8));
}

void AddU32(std::string& bytes, std::uint32_t value) {
    AddU16(bytes, static_cast<std::uint16_t>(value & 0xFFFF));
    AddU16(bytes, static_cast<std::uint16_t>(value >> 16));
}

// The fields that the local header and the central entry share, from the
// version needed up to the name's length.
void AddCommonFields(std::string& bytes, std::uint32_t crc, std::uint32_t size,
                     std::uint16_t name_length) {
    // Size goes in twice below because stored data has the same size compressed and uncompressed.
    AddU16(bytes, kVersion);
    AddU16(bytes, 0);  // flags
    AddU16(bytes, kStored);
    AddU16(bytes, kDosTime);
    AddU16(bytes, kDosDate);
    AddU32(bytes, crc);
    AddU32(bytes, size);  // compressed
    AddU32(bytes, size);  // uncompressed
    AddU16(bytes, name_length);
}

}  // namespace

bool WriteStoredZip(const std::vector<std::pair<std::string, std::string>>& members,
                    std::string& archive) {
    // Every size and offset field written here is 32 bits wide; kLimit is the largest value one
    // can hold.
    constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();
    // The end record counts entries in 16-bit fields, hence the upper bound; an empty member list
    // is refused as well.
    if (members.empty() || members.size() > std::numeric_limits<std::uint16_t>::max()) return false;
    std::string local;
    std::string central;
    for (const auto& member : members) {
        const std::string& name = member.first;
        const std::string& data = member.second;
        // local.size() is checked before this member's header is added because it becomes the
        // member's 32-bit offset below.
        if (name.empty() || name.size() > std::numeric_limits<std::uint16_t>::max() ||
            data.size() > kLimit || local.size() > kLimit) {
            return false;
        }
        // crc32(0, nullptr, 0) yields zlib's initial CRC value, and the data is then added in one
        // call; the uInt cast is bounded by the kLimit check on data.size() above.
        const auto crc = static_cast<std::uint32_t>(
            crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uInt>(data.size())));
        const auto size = static_cast<std::uint32_t>(data.size());
        const auto name_length = static_cast<std::uint16_t>(name.size());
        const auto offset = static_cast<std::uint32_t>(local.size());

        AddU32(local, kLocalSignature);
        AddCommonFields(local, crc, size, name_length);
        AddU16(local, 0);  // extra field
        local += name;
        local += data;

        AddU32(central, kCentralSignature);
        AddU16(central, kVersion);  // made by
        AddCommonFields(central, crc, size, name_length);
        AddU16(central, 0);  // extra field
        AddU16(central, 0);  // comment
        AddU16(central, 0);  // disk
        AddU16(central, 0);  // internal attributes
        AddU32(central, 0);  // external attributes
        AddU32(central, offset);
        central += name;
    }
    // The end record stores both buffer sizes in 32-bit fields, so they are checked again once
    // every member is in.
    if (local.size() > kLimit || central.size() > kLimit) return false;
    // Example: one member named "m" with 10 bytes of data makes a 30-byte local header plus 11
    // bytes (41), a 46-byte central entry plus 1 (47) and a 22-byte end record at 88, 110 bytes in
    // all; the directory offset written below is 41.
    archive = local + central;
    AddU32(archive, kEndSignature);
    AddU16(archive, 0);  // this disk
    AddU16(archive, 0);  // the directory's disk
    // The count on this disk and the total count are equal because the archive is a single disk.
    AddU16(archive, static_cast<std::uint16_t>(members.size()));
    AddU16(archive, static_cast<std::uint16_t>(members.size()));
    AddU32(archive, static_cast<std::uint32_t>(central.size()));
    AddU32(archive, static_cast<std::uint32_t>(local.size()));
    AddU16(archive, 0);  // comment
    return true;
}

}  // namespace ResourceArchive
