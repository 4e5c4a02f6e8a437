/*
 * Converts between unsigned integers and text. ParseNumberText serves both ParseNumber overloads.
 * It reads one number with optional surrounding blanks, in the caller's radix; for radix 10 it
 * also accepts 0x-prefixed or H-suffixed hexadecimal, and it answers 1 for a number, else 0. The
 * format helpers write decimal and hexadecimal text into caller buffers, shaped by flag bits. The
 * two string functions use snprintf.
 */
#include "core/common/number_text.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

namespace Common {

namespace {

constexpr unsigned kBlank = ' ';

template <typename Char>
unsigned Unit(Char c) {
    // Goes through the unsigned type of Char, so a char byte such as 0xE9 becomes 233 rather than
    // a sign-extended value.
    return static_cast<unsigned>(static_cast<std::make_unsigned_t<Char>>(c));
}

// The value of a digit character, or -1 for a character that is no digit in
// any radix.
int DigitValue(unsigned c) {
    // Letters stand for 10 to 35 in either case ('z' is 35); the parser rejects any value at or
    // above the radix.
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A' + 10);
    if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a' + 10);
    return -1;
}

bool IsHexSuffix(unsigned c) { return c == 'H' || c == 'h'; }
bool IsHexPrefixMark(unsigned c) { return c == 'X' || c == 'x'; }

template <typename Char>
bool LastNonBlankIsHexSuffix(const Char* text) {
    // Starts as a blank, so text made only of blanks is not taken as hexadecimal.
    unsigned last = kBlank;
    for (; *text != 0; ++text) {
        if (Unit(*text) != kBlank) last = Unit(*text);
    }
    return IsHexSuffix(last);
}

template <typename Char>
bool OnlyBlanksFrom(const Char* text) {
    for (; *text != 0; ++text) {
        if (Unit(*text) != kBlank) return false;
    }
    return true;
}

template <typename Char>
std::int32_t ParseNumberText(std::uint64_t* out, const Char* text, std::uint32_t radix) {
    *out = 0;
    if (text == nullptr) return 0;
    // Only a caller that asks for decimal gets the hexadecimal notations; in
    // other radices 'H' and 'X' may be digits.
    const bool notations = radix == 10;
    if (notations) {
        if (*text == 0) return 0;
        // An H as the last non-blank switches to radix 16 before parsing, so "1FH" reads as 31.
        if (LastNonBlankIsHexSuffix(text)) radix = 16;
    }
    while (Unit(*text) == kBlank) ++text;

    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    unsigned digits = 0;  // since the start, or since the 0x prefix
    bool prefixed = false;
    for (; *text != 0; ++text) {
        const unsigned c = Unit(*text);
        if (c == kBlank) break;
        // An H ends the number even mid-text, and the rest must be blanks: "1H2" stays radix 10,
        // reads 1, stops at H and fails on "2". An H after 0x fails.
        if (notations && IsHexSuffix(c)) {
            if (prefixed) return 0;
            ++text;
            break;
        }
        // x is taken only right after a single leading 0: "0x1A" gives 26, while "00x1" and "1x"
        // fail on x as a digit. digits restarts, so a bare "0x" answers 0.
        if (notations && IsHexPrefixMark(c) && !prefixed && digits == 1 && value == 0) {
            radix = 16;
            prefixed = true;
            digits = 0;
            continue;
        }
        const int digit = DigitValue(c);
        if (digit < 0 || static_cast<std::uint32_t>(digit) >= radix) return 0;
        const auto d = static_cast<std::uint64_t>(digit);
        // The test comes before multiplying, so one more digit past the u64 maximum answers 0
        // instead of wrapping.
        if (value > (kMax - d) / radix) return 0;
        value = value * radix + d;
        *out = value;
        ++digits;
    }
    if (!OnlyBlanksFrom(text)) return 0;
    return digits > 0 ? 1 : 0;
}

// Writes the digits, most significant first, of the low `bytes` bytes of
// value, with the marks the flags ask for.
void FormatHex(char* buffer, std::uint64_t value, unsigned bytes, std::uint32_t flags) {
    // Digits are always upper case; kHexUpperCaseMarks changes only the x and the h. Either mark
    // flag writes a leading '0': FormatHex8 of 0xFF with kHexAsmSuffix writes "0FFh". Bytes above
    // the chosen width are ignored.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const bool upper = (flags & kHexUpperCaseMarks) != 0;
    char* p = buffer;
    if ((flags & (kHexCPrefix | kHexAsmSuffix)) != 0) *p++ = '0';
    if ((flags & kHexCPrefix) != 0) *p++ = upper ? 'X' : 'x';
    for (unsigned shift = bytes * 8; shift != 0; shift -= 4) {
        *p++ = kDigits[(value >> (shift - 4)) & 0xF];
    }
    if ((flags & kHexAsmSuffix) != 0) *p++ = upper ? 'H' : 'h';
    if ((flags & kNulTerminated) != 0) *p = '\0';
}

}  // namespace

std::int32_t ParseNumber(std::uint64_t* out, const char* text, std::uint32_t radix) {
    return ParseNumberText(out, text, radix);
}

std::int32_t ParseNumber(std::uint64_t* out, const char16_t* text, std::uint32_t radix) {
    return ParseNumberText(out, text, radix);
}

// Digits are gathered least significant first, then copied back reversed. kDecimalBlankPadded
// right-aligns them in a 10-character field, so 42 gives eight blanks then "42".
// kDecimalBlankFilled only blanks the 10 bytes first, leaving the digits left-aligned.
void FormatDecimal(char* buffer, std::uint32_t value, std::uint32_t flags) {
    constexpr int kField = 10;  // the digits of the largest u32
    char digits[kField];
    int count = 0;
    // A do-while, so zero still writes "0".
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);

    if ((flags & kDecimalBlankFilled) != 0) std::memset(buffer, ' ', kField);
    char* p = buffer;
    if ((flags & kDecimalBlankPadded) != 0) {
        for (int i = count; i < kField; ++i) *p++ = ' ';
    }
    while (count > 0) *p++ = digits[--count];
    if ((flags & kNulTerminated) != 0) *p = '\0';
}

void FormatHex8(char* buffer, std::uint8_t value, std::uint32_t flags) {
    FormatHex(buffer, value, 1, flags);
}

void FormatHex16(char* buffer, std::uint16_t value, std::uint32_t flags) {
    FormatHex(buffer, value, 2, flags);
}

void FormatHex32(char* buffer, std::uint32_t value, std::uint32_t flags) {
    FormatHex(buffer, value, 4, flags);
}

void FormatHex64(char* buffer, std::uint64_t value, std::uint32_t flags) {
    FormatHex(buffer, value, 8, flags);
}

std::string FormatU64(std::uint64_t value) {
    // 24 bytes hold the 20 digits of the largest u64 and the NUL.
    char text[24];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
    return text;
}

std::string FormatHex64String(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace Common
