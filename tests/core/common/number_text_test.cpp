/*
 * Table tests for parsing and formatting numbers. ParseNumber runs the same case table in its
 * narrow form and its wide form, checking both the result and the value left in the output. The
 * formatters write into a buffer pre-filled with '#', and Written reads back only the bytes they
 * wrote. The chunk-name test joins the two halves: text from FormatHex64 must parse back to its
 * offset in radix 16.
 */
#include "core/common/number_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace Common {
namespace {

// One parse expectation. A result of 1 means success and 0 means failure. On failure, value holds
// the digits gathered before parsing stopped, so "12a" leaves 12.
struct ParseCase {
    const char* text;
    std::uint32_t radix;
    std::int32_t result;
    std::uint64_t value;  // *out afterwards, also on failure
};

// On overflow, parsing stops before the digit that would overflow. "18446744073709551616" leaves
// its first 19 digits, 1844674407370955161. Only radix 10 takes the "0x" prefix or the trailing
// 'h'. A trailing 'h' turns the digits into hex, so "12h" gives 18. Without the 'h', "1F" stops at
// 'F' and leaves 1. Radix 0 and radix 1 fail at once and leave 0.
const ParseCase kParseCases[] = {
    // Plain decimal.
    {"0", 10, 1, 0},
    {"42", 10, 1, 42},
    {"  42  ", 10, 1, 42},
    {"18446744073709551615", 10, 1, 0xFFFFFFFFFFFFFFFFull},
    {"18446744073709551616", 10, 0, 1844674407370955161ull},
    {"99999999999999999999", 10, 0, 9999999999999999999ull},
    {"", 10, 0, 0},
    {"   ", 10, 0, 0},
    {"4 2", 10, 0, 4},
    {"12a", 10, 0, 12},
    {"-1", 10, 0, 0},
    {"+1", 10, 0, 0},
    {"1.5", 10, 0, 1},
    {"1:", 10, 0, 1},
    {"1@", 10, 0, 1},
    {"1[", 10, 0, 1},
    {"1{", 10, 0, 1},
    {"\t1", 10, 0, 0},  // only spaces are blanks
    {"1\xC3\xA4", 10, 0, 1},
    // Hexadecimal notations of radix 10.
    {"1Fh", 10, 1, 31},
    {"1fH", 10, 1, 31},
    {"12h", 10, 1, 18},
    {" 1Fh  ", 10, 1, 31},
    {"1F h", 10, 0, 31},
    {"h", 10, 0, 0},
    {"1h2", 10, 0, 1},
    {"1h2h", 10, 0, 1},
    {"1hh", 10, 0, 1},
    {"1F", 10, 0, 1},
    {"0x1F", 10, 1, 31},
    {"0X1f", 10, 1, 31},
    {"  0x1F  ", 10, 1, 31},
    {"0xFFFFFFFFFFFFFFFF", 10, 1, 0xFFFFFFFFFFFFFFFFull},
    {"0x10000000000000000", 10, 0, 0x1000000000000000ull},
    {"0x", 10, 0, 0},
    {"0x ", 10, 0, 0},
    {"0x 1", 10, 0, 0},
    {"1x2", 10, 0, 1},
    {"00x1", 10, 0, 0},
    {"x1", 10, 0, 0},
    {"0x0x1", 10, 0, 0},
    {"0x1Fh", 10, 0, 31},
    {"0x1G", 10, 0, 1},
    // Other radices know no notations.
    {"ff", 16, 1, 255},
    {"FF", 16, 1, 255},
    {" ff ", 16, 1, 255},
    {"0xff", 16, 0, 0},
    {"ffh", 16, 0, 255},
    {"", 16, 0, 0},
    {"777", 8, 1, 511},
    {"8", 8, 0, 0},
    {"101", 2, 1, 5},
    {"hx", 36, 1, 17 * 36 + 33},
    {"zz", 36, 1, 35 * 36 + 35},
    {"1", 1, 0, 0},
    {"0", 0, 0, 0},
};

TEST(ParseNumberTest, NarrowTable) {
    for (const ParseCase& c : kParseCases) {
        // No expected value equals this fill, so every case, failures included, must overwrite the
        // output.
        std::uint64_t value = 0xDEADBEEF;
        EXPECT_EQ(ParseNumber(&value, c.text, c.radix), c.result)
            << '"' << c.text << "\" radix " << c.radix;
        EXPECT_EQ(value, c.value) << '"' << c.text << "\" radix " << c.radix;
    }
}

TEST(ParseNumberTest, WideTableFollowsTheSameRules) {
    for (const ParseCase& c : kParseCases) {
        std::u16string wide;
        // Going through unsigned char keeps bytes such as 0xC3 as units 0x00C3, not sign-extended
        // values. This lets the wide parser meet the same Latin-1 units as the narrow one.
        for (const char* p = c.text; *p != 0; ++p) wide.push_back(static_cast<unsigned char>(*p));
        std::uint64_t value = 0xDEADBEEF;
        EXPECT_EQ(ParseNumber(&value, wide.c_str(), c.radix), c.result)
            << '"' << c.text << "\" radix " << c.radix;
        EXPECT_EQ(value, c.value) << '"' << c.text << "\" radix " << c.radix;
    }
}

TEST(ParseNumberTest, WideUnitsBeyondLatin1AreNoDigits) {
    // Units whose low byte is a digit must not be taken for that digit.
    const char16_t* kTexts[] = {u"1\u0131", u"\u0131", u"1\uFF11", u"1\u0100"};
    // Some cases start with a real '1' that may be taken before parsing stops, so the value may be
    // 0 or 1 but nothing larger.
    for (const char16_t* text : kTexts) {
        std::uint64_t value = 0xDEADBEEF;
        EXPECT_EQ(ParseNumber(&value, text, 10), 0);
        EXPECT_LE(value, 1u);
    }
}

// A null text counts as empty. It fails and still sets the output to 0, in both forms.
TEST(ParseNumberTest, NullTextReadsNothing) {
    std::uint64_t value = 7;
    EXPECT_EQ(ParseNumber(&value, static_cast<const char*>(nullptr), 10), 0);
    EXPECT_EQ(value, 0u);
    value = 7;
    EXPECT_EQ(ParseNumber(&value, static_cast<const char16_t*>(nullptr), 10), 0);
    EXPECT_EQ(value, 0u);
}

// The bytes written into a buffer pre-filled with '#', up to the first '#'
// left (a NUL shows as "\0").
constexpr std::size_t kFormatBuffer = 32;
// The parameter is a reference to an array of exactly kFormatBuffer bytes, so the scan can never
// run past the buffer. A written NUL stays in the result as a real byte.
std::string Written(const char (&buffer)[kFormatBuffer]) {
    std::size_t end = 0;
    while (end < kFormatBuffer && buffer[end] != '#') ++end;
    return std::string(buffer, end);
}

TEST(FormatDecimalTest, Table) {
    struct Case {
        std::uint32_t value;
        std::uint32_t flags;
        std::string expected;
    };
    // kDecimalBlankPadded right-aligns the number to ten places, the width of 4294967295.
    // kDecimalBlankFilled puts blanks after the digits up to ten places. With a NUL as well, the
    // NUL follows the digits and the blanks come after it: "42", NUL, then 7 blanks. When both
    // blank flags are set, padding wins.
    const Case kCases[] = {
        {0, 0, "0"},
        {7, 0, "7"},
        {10, 0, "10"},
        {1234567890, 0, "1234567890"},
        {4294967295u, 0, "4294967295"},
        {0, kNulTerminated, std::string("0\0", 2)},
        {42, kDecimalBlankPadded, "        42"},
        {0, kDecimalBlankPadded, "         0"},
        {4294967295u, kDecimalBlankPadded, "4294967295"},
        {42, kDecimalBlankPadded | kNulTerminated, std::string("        42\0", 11)},
        {42, kDecimalBlankFilled, "42        "},
        {42, kDecimalBlankFilled | kNulTerminated, std::string("42\0       ", 10)},
        {42, kDecimalBlankFilled | kDecimalBlankPadded, "        42"},
    };
    for (const Case& c : kCases) {
        char buffer[kFormatBuffer];
        std::memset(buffer, '#', sizeof buffer);
        // FormatDecimal takes no length, so the 32-byte buffer must hold the widest output. That
        // is ten characters plus a NUL here.
        FormatDecimal(buffer, c.value, c.flags);
        EXPECT_EQ(Written(buffer), c.expected) << c.value << " flags " << c.flags;
    }
}

TEST(FormatHexTest, Table) {
    enum Width { k8, k16, k32, k64 };
    struct Case {
        Width width;
        std::uint64_t value;
        std::uint32_t flags;
        std::string expected;
    };
    // Each width always writes its full count of uppercase digits, with leading zeros: 2, 4, 8 or
    // 16. kHexAsmSuffix alone puts a '0' in front and 'h' after, so 0x1F gives "01Fh". With
    // kHexCPrefix as well, no extra '0' appears ("0x001Fh"). kHexUpperCaseMarks changes only 'x'
    // and 'h', never the digits.
    const Case kCases[] = {
        {k64, 0x1F, 0, "000000000000001F"},
        {k64, 0x800000, 0, "0000000000800000"},
        {k64, 0x0123456789ABCDEFull, 0, "0123456789ABCDEF"},
        {k64, 0xFEDCBA9876543210ull, 0, "FEDCBA9876543210"},
        {k32, 0xabcdef, 0, "00ABCDEF"},
        {k16, 0x0A0B, 0, "0A0B"},
        {k8, 0x0F, 0, "0F"},
        {k8, 0xFF, kNulTerminated, std::string("FF\0", 3)},
        {k8, 0x1F, kHexCPrefix, "0x1F"},
        {k8, 0x1F, kHexCPrefix | kHexUpperCaseMarks, "0X1F"},
        {k8, 0x1F, kHexAsmSuffix, "01Fh"},
        {k8, 0x1F, kHexAsmSuffix | kHexUpperCaseMarks, "01FH"},
        {k16, 0x1F, kHexCPrefix | kHexAsmSuffix, "0x001Fh"},
        {k32, 0x1F, kHexCPrefix | kNulTerminated, std::string("0x0000001F\0", 11)},
        {k64, 0xFFFFFFFFFFFFFFFFull, kHexCPrefix | kHexAsmSuffix | kHexUpperCaseMarks | kNulTerminated,
         std::string("0XFFFFFFFFFFFFFFFFH\0", 20)},
        {k64, 0, kHexUpperCaseMarks, "0000000000000000"},
    };
    for (const Case& c : kCases) {
        char buffer[kFormatBuffer];
        std::memset(buffer, '#', sizeof buffer);
        // Each value is cast down to the parameter type of its formatter, so the table can hold
        // all widths in one uint64_t.
        switch (c.width) {
            case k8: FormatHex8(buffer, static_cast<std::uint8_t>(c.value), c.flags); break;
            case k16: FormatHex16(buffer, static_cast<std::uint16_t>(c.value), c.flags); break;
            case k32: FormatHex32(buffer, static_cast<std::uint32_t>(c.value), c.flags); break;
            case k64: FormatHex64(buffer, c.value, c.flags); break;
        }
        EXPECT_EQ(Written(buffer), c.expected) << std::hex << c.value << " flags " << c.flags;
    }
}

// Seventeen bytes hold 16 digits plus the NUL. Radix 16 reads plain digits, so the fixed-width
// text must round-trip, even for all-ones at the overflow edge.
TEST(FormatHexTest, ChunkNamesParseBackAsTheOffset) {
    const std::uint64_t kOffsets[] = {0, 8388608, 0x7FFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull};
    for (const std::uint64_t offset : kOffsets) {
        char name[17];
        FormatHex64(name, offset, kNulTerminated);
        std::uint64_t back = 0;
        EXPECT_EQ(ParseNumber(&back, name, 16), 1) << name;
        EXPECT_EQ(back, offset) << name;
    }
}

// Unlike FormatHex64, the string form is lowercase, has "0x" and drops leading zeros. So 31 gives
// "0x1f".
TEST(FormatNumberStringTest, Table) {
    struct Case {
        std::uint64_t value;
        const char* decimal;
        const char* hex;
    };
    const Case kCases[] = {
        {0, "0", "0x0"},
        {31, "31", "0x1f"},
        {8388608, "8388608", "0x800000"},
        {0xFFFFFFFFFFFFFFFFull, "18446744073709551615", "0xffffffffffffffff"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(FormatU64(c.value), c.decimal);
        EXPECT_EQ(FormatHex64String(c.value), c.hex);
    }
}

}  // namespace
}  // namespace Common
