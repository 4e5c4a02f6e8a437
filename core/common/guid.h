#ifndef CORE_COMMON_GUID_H
#define CORE_COMMON_GUID_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace Common {

// A 16-byte GUID in its conventional field layout.
struct Guid {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
static_assert(sizeof(Guid) == 16, "a GUID is 16 bytes without padding");

// Room for the text of FormatGuid: 36 characters and the NUL.
constexpr std::size_t kGuidTextSize = 37;

// Fills *guid with a random GUID of version 4 and the RFC 4122 variant and
// answers 1. Flags are reserved: any flag, or a null guid, answers 0 and
// leaves the GUID alone. Thread-safe.
std::int32_t GenerateGuid(Guid* guid, std::uint32_t flags);

// Writes the 8-4-4-4-12 upper-case hexadecimal text and its NUL into buffer,
// which must hold kGuidTextSize bytes; answers buffer (null stays null).
char* FormatGuid(char* buffer, const Guid& guid);

// The text of FormatGuid as a string.
std::string FormatGuidString(const Guid& guid);

// 1 when text is exactly a GUID text: groups of 8, 4, 4, 4 and 12 hexadecimal
// digits of either case, each separator '-' or a blank, optionally the whole
// between '{' and '}', and nothing after it. 0 otherwise, null included.
std::int32_t IsGuidString(const char* text);

}  // namespace Common

#endif
