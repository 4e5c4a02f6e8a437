#ifndef CORE_COMMON_MESSAGE_CATALOGUE_FORMAT_H
#define CORE_COMMON_MESSAGE_CATALOGUE_FORMAT_H

// The stored form of the message catalogue, little-endian throughout:
//   u32 total size   the whole member in bytes
//   u32 count        kMessageCount
//   u32 offset[count] slot i lies at byte 8 + 4i; message i starts at the
//                    slot's own position plus its value
//   texts            NUL-terminated UTF-16LE

#include <cstdint>

namespace Common {

constexpr std::uint32_t kCatalogueHeaderSize = 8;

// True when the buffer of size bytes holds a catalogue: at least the header,
// a total size equal to size and a count of kMessageCount.
bool IsMessageCatalogue(const void* buffer, std::uint32_t size) noexcept;

// The text of entry index of a buffer that IsMessageCatalogue accepted, or
// null when the entry cannot be used: an index past the count, a slot or
// text that lies outside the buffer, a text at an odd position, or a text
// whose terminator is not inside the buffer. A damaged catalogue file must
// never make a reader leave the buffer.
const char16_t* CatalogueEntryText(const void* buffer, std::uint32_t size,
                                   std::uint32_t index) noexcept;

}  // namespace Common

#endif
