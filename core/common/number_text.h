#ifndef CORE_COMMON_NUMBER_TEXT_H
#define CORE_COMMON_NUMBER_TEXT_H

#include <cstdint>
#include <string>

namespace Common {

// Reads an unsigned number in radix (letters of either case count from 10)
// into *out and answers 1 when at least one digit was read, else 0. Blanks
// (spaces) before and after the number are allowed, nothing else after it.
// Radix 10 also accepts hexadecimal written as 0x1F or 1Fh (only blanks may
// follow the 'h'; both marks together fail), and refuses the empty text.
// A bad character or an overflow answers 0 and leaves in *out the value read
// up to it. A null text answers 0 with *out 0. REQUIRES: out is not null.
std::int32_t ParseNumber(std::uint64_t* out, const char* text, std::uint32_t radix);
std::int32_t ParseNumber(std::uint64_t* out, const char16_t* text, std::uint32_t radix);

// Flags of FormatDecimal.
constexpr std::uint32_t kDecimalBlankPadded = 1;  // leading zeros as blanks: 10 characters
constexpr std::uint32_t kDecimalBlankFilled = 2;  // 10 blanks first, the digits over them
// Flags of FormatHex8 to FormatHex64.
constexpr std::uint32_t kHexUpperCaseMarks = 16;  // 'X' and 'H' instead of 'x' and 'h'
constexpr std::uint32_t kHexCPrefix = 32;         // "0x" before the digits
constexpr std::uint32_t kHexAsmSuffix = 64;       // '0' before and 'h' after the digits
// Flag of both.
constexpr std::uint32_t kNulTerminated = 4;  // a NUL after the text

// Writes value in decimal from buffer's start, without leading zeros unless
// a flag says otherwise ("0" for zero); writes no NUL unless asked. Writes at
// most 11 bytes.
void FormatDecimal(char* buffer, std::uint32_t value, std::uint32_t flags);

// Write value as two upper-case hexadecimal digits per byte, leading zeros
// kept, from buffer's start, with the marks the flags ask for; no NUL unless
// asked. Write at most 2 x (bytes of the value) + 4 bytes.
void FormatHex8(char* buffer, std::uint8_t value, std::uint32_t flags);
void FormatHex16(char* buffer, std::uint16_t value, std::uint32_t flags);
void FormatHex32(char* buffer, std::uint32_t value, std::uint32_t flags);
void FormatHex64(char* buffer, std::uint64_t value, std::uint32_t flags);

// "%llu" of value.
std::string FormatU64(std::uint64_t value);
// "0x%llx" of value: lower-case digits, no leading zeros.
std::string FormatHex64String(std::uint64_t value);

}  // namespace Common

#endif
