/*
 * Checks the GUID helpers: formatting as upper-case hyphenated text into a buffer or a
 * std::string, recognising GUID text, and generating random GUIDs. Generated GUIDs are fed back
 * through the formatter and the recogniser, so their version and variant are checked on characters
 * of the text. The last case checks raw bytes against the bits that version 4 and the standard
 * variant fix.
 */
#include "core/common/guid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace Common {
namespace {

TEST(GuidTest, FormatWritesUpperCaseGroupsWithLeadingZeros) {
    struct Case {
        const char* name;
        Guid guid;
        const char* expected;
    };
    // Each group is padded to its full width: a Data1 of 1 gives 00000001 and a last byte of 0x0F
    // gives 0F.
    const Case kCases[] = {
        {"all fields", {0x0123ABCD, 0x4567, 0x89AB, {0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}},
         "0123ABCD-4567-89AB-CDEF-0123456789AB"},
        {"leading zeros kept", {1, 2, 3, {0, 4, 0, 0, 0, 0, 0, 0x0F}},
         "00000001-0002-0003-0004-00000000000F"},
        {"all ones", {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
         "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"},
    };
    for (const Case& c : kCases) {
        // The expected texts have 36 characters, yet STREQ's NUL and a surviving '#' at index
        // kGuidTextSize both fit, so kGuidTextSize counts the terminator and the extra byte is a
        // sentinel.
        char buffer[kGuidTextSize + 1];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(FormatGuid(buffer, c.guid), buffer) << c.name;
        EXPECT_STREQ(buffer, c.expected) << c.name;
        EXPECT_EQ(buffer[kGuidTextSize], '#') << c.name << ": wrote past the text";
        EXPECT_EQ(FormatGuidString(c.guid), c.expected) << c.name;
    }
}

TEST(GuidTest, FormatIntoNullBufferAnswersNull) {
    EXPECT_EQ(FormatGuid(nullptr, Guid{}), nullptr);
}

TEST(GuidTest, IsGuidStringTable) {
    struct Case {
        const char* text;
        std::int32_t expected;
    };
    // Per these cases, accepted text is exactly 36 characters of hex digits in either case, each
    // separator independently a hyphen or a blank, optionally inside a pair of braces that must
    // both be present and end the text.
    const Case kCases[] = {
        {"0123abcd-4567-89AB-cdef-0123456789ab", 1},
        {"0123abcd 4567 89AB cdef 0123456789ab", 1},
        {"0123abcd-4567 89AB-cdef 0123456789ab", 1},
        {"{0123abcd-4567-89AB-cdef-0123456789ab}", 1},
        {"{0123abcd 4567 89AB cdef 0123456789ab}", 1},
        {"0123abcd-4567-89AB-cdef-0123456789a", 0},      // 35 characters
        {"0123abcd-4567-89AB-cdef-0123456789ab ", 0},    // trailing blank
        {"0123abcd-4567-89AB-cdef-0123456789abc", 0},    // 37 characters
        {"g123abcd-4567-89AB-cdef-0123456789ab", 0},
        {"0123abcd-4567-89AB-cdef-0123456789ag", 0},
        {"0123abcd-45g7-89AB-cdef-0123456789ab", 0},
        {"0123abcd-4567-89AB-cdef-012345g789ab", 0},
        {"0123abcd_4567-89AB-cdef-0123456789ab", 0},     // other separator
        {"0123abcd\t4567-89AB-cdef-0123456789ab", 0},    // a tab is no blank
        {"0123abcd-456789AB-cdef-0123456789ab--", 0},    // separators misplaced
        {"0123abcd--4567-89AB-cdef-0123456789a", 0},
        {"{0123abcd-4567-89AB-cdef-0123456789ab", 0},    // no closing brace
        {"0123abcd-4567-89AB-cdef-0123456789ab}", 0},    // no opening brace
        {"{0123abcd-4567-89AB-cdef-0123456789ab}x", 0},  // text after the brace
        {"{0123abcd-4567-89AB-cdef-0123456789a}", 0},
        {"(0123abcd-4567-89AB-cdef-0123456789ab)", 0},
        {"", 0},
        {"{", 0},
        {"{}", 0},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(IsGuidString(c.text), c.expected) << '"' << c.text << '"';
    }
    EXPECT_EQ(IsGuidString(nullptr), 0);
}

TEST(GuidTest, GenerateRefusesFlagsAndLeavesTheGuidAlone) {
    // Each nonzero flag here, the top bit alone included, is refused with 0, and the 0x5A fill
    // shows that no byte was written.
    for (const std::uint32_t flags : {1u, 2u, 0x80000000u}) {
        Guid guid;
        std::memset(&guid, 0x5A, sizeof guid);
        EXPECT_EQ(GenerateGuid(&guid, flags), 0) << flags;
        for (std::size_t i = 0; i < sizeof guid; ++i) {
            EXPECT_EQ(reinterpret_cast<const unsigned char*>(&guid)[i], 0x5A) << flags;
        }
    }
    EXPECT_EQ(GenerateGuid(nullptr, 0), 0);
}

TEST(GuidTest, GeneratedGuidsAreDistinctVersion4WithTheStandardVariant) {
    constexpr int kCount = 1000;
    std::set<std::string> seen;
    for (int i = 0; i < kCount; ++i) {
        Guid guid;
        ASSERT_EQ(GenerateGuid(&guid, 0), 1);
        const std::string text = FormatGuidString(guid);
        ASSERT_EQ(IsGuidString(text.c_str()), 1) << text;
        // Index 14 is the first digit of the third group (8 + 1 + 4 + 1), the version nibble;
        // index 19 opens the fourth group, Data4[0]'s top nibble, which the 10 variant bits limit
        // to 8, 9, A or B.
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        EXPECT_TRUE(seen.insert(text).second) << "repeated " << text;
    }
}

TEST(GuidTest, GenerateKeepsRandomBitsOutsideVersionAndVariant) {
    // Over many GUIDs every bit that is not fixed by version or variant must
    // take both values; a constant bit means lost randomness.
    std::uint8_t ones[sizeof(Guid)] = {};
    std::uint8_t zeros[sizeof(Guid)] = {};
    for (int i = 0; i < 256; ++i) {
        Guid guid;
        ASSERT_EQ(GenerateGuid(&guid, 0), 1);
        std::uint8_t bytes[sizeof(Guid)];
        std::memcpy(bytes, &guid, sizeof bytes);
        for (std::size_t k = 0; k < sizeof bytes; ++k) {
            ones[k] |= bytes[k];
            zeros[k] |= static_cast<std::uint8_t>(~bytes[k]);
        }
    }
    // First the bits forced to 1 (0100 atop Data3, Data4[0]'s top bit), then those forced to 0;
    // memcpy gives them the sampled GUIDs' byte order, so byte k lines up on any endianness.
    Guid fixed_ones{};
    fixed_ones.Data3 = 0x4000;
    fixed_ones.Data4[0] = 0x80;
    Guid fixed_zeros{};
    fixed_zeros.Data3 = 0xB000;
    fixed_zeros.Data4[0] = 0x40;
    std::uint8_t always_one[sizeof(Guid)];
    std::uint8_t always_zero[sizeof(Guid)];
    std::memcpy(always_one, &fixed_ones, sizeof always_one);
    std::memcpy(always_zero, &fixed_zeros, sizeof always_zero);
    for (std::size_t k = 0; k < sizeof(Guid); ++k) {
        // For Data4[0], always_one is 0x80, so zeros must be 0x7F: every other bit was seen as 0
        // and the top bit never was; likewise ones must be 0xBF there.
        EXPECT_EQ(zeros[k], static_cast<std::uint8_t>(~always_one[k])) << "byte " << k;
        EXPECT_EQ(ones[k], static_cast<std::uint8_t>(~always_zero[k])) << "byte " << k;
    }
}

}  // namespace
}  // namespace Common
