/*
 * Builds zip archive images in memory for the reader's tests. BuildZip writes, in file order, each
 * member's local header, name, extra field and data, then one central entry per member, then the
 * end record. Member data is stored, raw-deflated through Deflate, or the member's raw bytes as
 * given. The CRC-32 and uncompressed size always come from the member's data, and the compressed
 * size from the bytes actually written. The offsets returned with the bytes let PutU16 and PutU32
 * overwrite one little-endian field, and PatternBytes gives repeatable member data.
 */
#include "tests/core/file/zip_builder.h"

#include <zlib.h>

#include <stdexcept>

namespace ZipTesting {
namespace {

// Little-endian, as every zip field is: 0x1234 appends 0x34 and then 0x12.
void AppendU16(std::string& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>(value >> 8));
}

// Low half first, so all four bytes come out least significant first.
void AppendU32(std::string& bytes, std::uint32_t value) {
    AppendU16(bytes, static_cast<std::uint16_t>(value & 0xFFFF));
    AppendU16(bytes, static_cast<std::uint16_t>(value >> 16));
}

// Lengths of 65536 bytes or more wrap modulo 65536, so callers keep names, extra fields and
// comments shorter than that.
std::uint16_t Length16(const std::string& text) { return static_cast<std::uint16_t>(text.size()); }

}  // namespace

// The negative window bits ask zlib for raw deflate, the form zip members hold, with no zlib
// header or Adler-32 trailer.
std::string Deflate(const std::string& data) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound is the worst-case output for this input size, so a single Z_FINISH call has
    // room to finish the whole stream.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    // Trims the buffer to the bytes produced; this runs before deflateEnd because total_out is
    // read from the stream.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    // The check comes after deflateEnd, so the stream's memory is freed even when it throws.
    if (result != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

// crc32 started from 0 gives the plain CRC-32 of the bytes, which is what the headers hold.
std::uint32_t Crc32(const std::string& data) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Overwrites in place and never grows the string: bytes.at throws std::out_of_range when the field
// would run past the end.
void PutU16(std::string& bytes, std::uint64_t at, std::uint16_t value) {
    bytes.at(at) = static_cast<char>(value & 0xFF);
    bytes.at(at + 1) = static_cast<char>(value >> 8);
}

void PutU32(std::string& bytes, std::uint64_t at, std::uint32_t value) {
    PutU16(bytes, at, static_cast<std::uint16_t>(value & 0xFFFF));
    PutU16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

// Linear congruential steps from a state derived from seed, so the same size and seed always give
// the same bytes. Each byte is one of the seven letters 'a' to 'g', chosen from bits 16 and above
// of the state.
std::string PatternBytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    // The +1 keeps seed 0 from starting at state 0.
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        // Few distinct values: deflate shrinks them, but not to a handful
        // of bytes, so members span several reads of compressed input.
        bytes[i] = static_cast<char>('a' + ((state >> 16) % 7));
    }
    return bytes;
}

// Offsets stored in image are absolute within bytes, leading data included. Offsets written into
// the records count from start, the end of layout.leading: with 3000 leading bytes, the first
// local header lies at absolute 3000 and is recorded as 0.
ZipImage BuildZip(const std::vector<ZipMember>& members, const ZipLayout& layout) {
    ZipImage image;
    std::string& out = image.bytes;
    out = layout.leading;
    const std::uint64_t start = out.size();
    // Kept so that the central entries can repeat each member's compressed size.
    std::vector<std::string> stored(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        const ZipMember& member = members[i];
        // raw takes precedence over method: when it is set, its bytes go in unchanged, whatever
        // method says.
        stored[i] = member.raw ? *member.raw
                               : member.method == kDeflated ? Deflate(member.data) : member.data;
        // Bit 3 of the flags: the local header gets 0 for the CRC-32 and both sizes, and the real
        // values follow the data in a descriptor.
        const bool descriptor = (member.flags & 8) != 0;
        const std::uint32_t crc = Crc32(member.data);
        // From this offset, +8 is the method, +14 the CRC-32, +18 the compressed size and +22 the
        // uncompressed size, the fields the tests patch.
        image.local.push_back(out.size());
        AppendU32(out, 0x04034b50);
        AppendU16(out, 20);
        AppendU16(out, member.flags);
        AppendU16(out, member.method);
        AppendU16(out, 0);  // time
        AppendU16(out, 0x21);  // date
        AppendU32(out, descriptor ? 0 : crc);
        AppendU32(out, descriptor ? 0 : static_cast<std::uint32_t>(stored[i].size()));
        AppendU32(out, descriptor ? 0 : static_cast<std::uint32_t>(member.data.size()));
        AppendU16(out, Length16(member.name));
        AppendU16(out, Length16(member.local_extra));
        out += member.name;
        out += member.local_extra;
        out += stored[i];
        if (descriptor) {
            // A signature, then the CRC-32 and both sizes, each in 32 bits.
            AppendU32(out, 0x08074b50);
            AppendU32(out, crc);
            AppendU32(out, static_cast<std::uint32_t>(stored[i].size()));
            AppendU32(out, static_cast<std::uint32_t>(member.data.size()));
        }
    }
    // The directory begins right after the last member's data or descriptor.
    image.directory = out.size();
    for (std::size_t i = 0; i < members.size(); ++i) {
        const ZipMember& member = members[i];
        // From this offset, +16 is the CRC-32, +28 the name length, +30 the extra length, +32 the
        // comment length and +42 the local header offset.
        image.central.push_back(out.size());
        AppendU32(out, 0x02014b50);
        AppendU16(out, 0x031e);  // made by
        AppendU16(out, 20);
        AppendU16(out, member.flags);
        AppendU16(out, member.method);
        AppendU16(out, 0);
        AppendU16(out, 0x21);
        AppendU32(out, Crc32(member.data));
        AppendU32(out, static_cast<std::uint32_t>(stored[i].size()));
        AppendU32(out, static_cast<std::uint32_t>(member.data.size()));
        AppendU16(out, Length16(member.name));
        AppendU16(out, Length16(member.central_extra));
        AppendU16(out, Length16(member.central_comment));
        AppendU16(out, 0);  // disk
        AppendU16(out, 0);  // internal attributes
        AppendU32(out, 0);  // external attributes
        // Relative to start, matching the directory offset written into the end record.
        AppendU32(out, static_cast<std::uint32_t>(image.local[i] - start));
        out += member.name;
        out += member.central_extra;
        out += member.central_comment;
    }
    // image.end - image.directory is the directory size written into the end record below.
    image.end = out.size();
    // After the signature come the disk numbers at +4 and +6, the entry counts at +8 and +10, the
    // directory size at +12, its offset at +16 and the comment length at +20.
    AppendU32(out, 0x06054b50);
    AppendU16(out, 0);
    AppendU16(out, 0);
    // Both counts are equal, as in a single-disk archive; they wrap above 65535 members.
    AppendU16(out, static_cast<std::uint16_t>(members.size()));
    AppendU16(out, static_cast<std::uint16_t>(members.size()));
    AppendU32(out, static_cast<std::uint32_t>(image.end - image.directory));
    AppendU32(out, static_cast<std::uint32_t>(image.directory - start));
    AppendU16(out, Length16(layout.comment));
    out += layout.comment;
    // trailing follows the comment, outside the length the end record declares.
    out += layout.trailing;
    return image;
}

}  // namespace ZipTesting
