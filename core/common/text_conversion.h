#ifndef CORE_COMMON_TEXT_CONVERSION_H
#define CORE_COMMON_TEXT_CONVERSION_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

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

// A new NUL-terminated copy of the text with each byte as one UTF-16 unit of
// the same value (Latin-1 read as UTF-16). A null text gives null.
std::unique_ptr<char16_t[]> WidenLatin1(const char* text);

// A new NUL-terminated copy of the text with each unit cut to its low byte;
// a unit whose low byte is 0 therefore ends the narrow text early. A null
// text gives null.
std::unique_ptr<char[]> NarrowToBytes(const char16_t* text);

// The value of the environment variable, looked up by the UTF-8 form of the
// name. An unset variable, or a value that is not valid UTF-8, gives the
// empty string. Not safe against a concurrent setenv (getenv's own rule).
std::u16string GetEnvironmentString(const char16_t* name);

// Appends to pieces every piece of text between separators, empty pieces
// included: n separators give n + 1 pieces, so the empty text gives one
// empty piece.
void SplitString(const std::string& text, char separator, std::vector<std::string>& pieces);

}  // namespace Common

#endif
