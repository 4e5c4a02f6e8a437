/*
 * Checks and indexes the stored message catalogue without trusting its contents.
 * IsMessageCatalogue checks the header once, then CatalogueEntryText resolves one entry at a time,
 * bounding every offset and terminator search by size.
 */
#include "core/common/message_catalogue_format.h"

#include <cstddef>

#include "core/common/message_catalogue.h"

namespace Common {

namespace {

// Assembles the value byte by byte, so it reads at any alignment and on any host byte order alike.
std::uint32_t ReadU32(const unsigned char* at) {
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
           (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

}  // namespace

bool IsMessageCatalogue(const void* buffer, std::uint32_t size) noexcept {
    if (buffer == nullptr || size < kCatalogueHeaderSize) return false;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    return ReadU32(bytes) == size && ReadU32(bytes + 4) == kMessageCount;
}

const char16_t* CatalogueEntryText(const void* buffer, std::uint32_t size,
                                   std::uint32_t index) noexcept {
    if (buffer == nullptr || index >= kMessageCount) return nullptr;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    // In 64 bits, so that no sum wraps back into the buffer.
    const std::uint64_t slot = kCatalogueHeaderSize + std::uint64_t{4} * index;
    if (slot + 4 > size) return nullptr;
    // The offset counts from the slot, not from the buffer: slot 1 lies at byte 12, and a value of
    // 880 there puts its text at byte 892.
    const std::uint64_t start = slot + ReadU32(bytes + slot);
    // Buffers come from malloc, so an even position is aligned for UTF-16.
    if (start >= size || start % 2 != 0) return nullptr;
    // Steps over whole UTF-16 units; at + 1 < size keeps both terminator bytes inside the buffer.
    for (std::uint64_t at = start; at + 1 < size; at += 2) {
        if (bytes[at] == 0 && bytes[at + 1] == 0) {
            return reinterpret_cast<const char16_t*>(bytes + start);
        }
    }
    return nullptr;
}

}  // namespace Common
