#ifndef CORE_COMMON_TEXT_CONVERSION_H
#define CORE_COMMON_TEXT_CONVERSION_H

#include <cstddef>
#include <string>

namespace Common {

// Up to the NUL, for the max_bytes and max_units arguments below.
constexpr std::size_t kUpToNul = static_cast<std::size_t>(-1);

// Decodes UTF-8 into out until a NUL or max_bytes. Answers whether the text
// was valid: an overlong sequence is kept as decoded but makes the result not
// valid; a byte that starts no valid sequence (or a sequence cut by
// max_bytes) becomes U+FFFD, is skipped alone and makes it not valid.
bool Utf8ToUtf16(std::u16string& out, const char* text, std::size_t max_bytes = kUpToNul);

// Encodes UTF-16 into out until a NUL or max_units. A surrogate pair becomes
// one four-byte sequence; every other unit, an unpaired surrogate included,
// its one- to three-byte form. A null text gives the empty string. Always
// answers true.
bool Utf16ToUtf8(std::string& out, const char16_t* text, std::size_t max_units = kUpToNul);

}  // namespace Common

#endif
