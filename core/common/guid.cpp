#include "core/common/guid.h"

#include <cstdio>
#include <cstring>

#include "core/common/random_bytes.h"

namespace Common {

namespace {

constexpr std::size_t kGuidTextLength = kGuidTextSize - 1;

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool IsGroupSeparatorAt(std::size_t index) {
    return index == 8 || index == 13 || index == 18 || index == 23;
}

// The 36 characters of a bare GUID text at the start of text; what follows
// them is the caller's business.
bool StartsWithBareGuid(const char* text) {
    for (std::size_t i = 0; i < kGuidTextLength; ++i) {
        const char c = text[i];
        if (IsGroupSeparatorAt(i) ? (c != '-' && c != ' ') : !IsHexDigit(c)) return false;
    }
    return true;
}

}  // namespace

std::int32_t GenerateGuid(Guid* guid, std::uint32_t flags) {
    if (flags != 0 || guid == nullptr) return 0;
    std::uint8_t bytes[sizeof(Guid)];
    GetRandomBytes(bytes, sizeof bytes, false);  // never fails when not strong
    std::memcpy(guid, bytes, sizeof bytes);
    guid->Data3 = static_cast<std::uint16_t>((guid->Data3 & 0x0FFF) | 0x4000);
    guid->Data4[0] = static_cast<std::uint8_t>((guid->Data4[0] & 0x3F) | 0x80);
    return 1;
}

char* FormatGuid(char* buffer, const Guid& guid) {
    if (buffer == nullptr) return buffer;
    std::snprintf(buffer, kGuidTextSize, "%08X-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned>(guid.Data1), static_cast<unsigned short>(guid.Data2),
                  static_cast<unsigned short>(guid.Data3), guid.Data4[0], guid.Data4[1],
                  guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6],
                  guid.Data4[7]);
    return buffer;
}

std::string FormatGuidString(const Guid& guid) {
    char buffer[kGuidTextSize];
    return FormatGuid(buffer, guid);
}

std::int32_t IsGuidString(const char* text) {
    if (text == nullptr) return 0;
    // Checking character by character before looking further never reads
    // past the NUL of a shorter text.
    if (text[0] == '{') {
        return StartsWithBareGuid(text + 1) && text[1 + kGuidTextLength] == '}' &&
                       text[2 + kGuidTextLength] == '\0'
                   ? 1
                   : 0;
    }
    return StartsWithBareGuid(text) && text[kGuidTextLength] == '\0' ? 1 : 0;
}

}  // namespace Common
