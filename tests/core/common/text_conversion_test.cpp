/*
 * Table-driven checks of the text helpers: conversion between UTF-8 and UTF-16 in both directions,
 * the byte-per-unit WidenLatin1 and NarrowToBytes pair, environment lookup by a UTF-16 name, and
 * SplitString. Each conversion row writes into output that already holds stale text, so a
 * conversion that appended instead of replacing would fail its row. Bounded rows pass an explicit
 * max_bytes or max_units and the rest pass kUpToNul. The round-trip tests push every non-surrogate
 * unit, or every nonzero byte, through both directions and compare the result with the input.
 */
#include "core/common/text_conversion.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

namespace Common {
namespace {

// One UTF-8 row. The bytes reach the converter through c_str(), so they end at the first NUL
// unless max_bytes stops earlier. valid is the expected return value. expected is the output,
// which the converter still fills for invalid input, with replacement units or the decoded values
// of overlong forms.
struct Utf8Case {
    const char* name;
    std::string bytes;
    std::size_t max_bytes;
    std::u16string expected;
    bool valid;
};

TEST(TextConversionTest, Utf8ToUtf16Table) {
    // The invalid rows fix how much gets written. A lone continuation byte or an invalid lead byte
    // gives one replacement unit. A sequence that is cut short, or whose value is too high, gives
    // one replacement unit per byte read. An overlong form is decoded to its value but is reported
    // as invalid.
    const Utf8Case kCases[] = {
        {"ascii", "abc", kUpToNul, u"abc", true},
        {"two-byte", "\xC3\xA4", kUpToNul, u"\u00E4", true},
        {"three-byte", "\xE2\x82\xAC", kUpToNul, u"\u20AC", true},
        {"four-byte becomes a pair", "\xF0\x9F\x98\x80", kUpToNul, u"\xD83D\xDE00", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", kUpToNul, u"\xDBFF\xDFFF", true},
        {"overlong NUL kept as decoded", std::string("\xC0\x80", 2), kUpToNul,
         std::u16string(1, u'\0'), false},
        {"overlong slash", "\xE0\x80\xAF", kUpToNul, u"/", false},
        {"overlong four-byte", "\xF0\x80\x81\x81", kUpToNul, u"A", false},
        {"lone continuation", "\x80", kUpToNul, u"\xFFFD", false},
        {"lead without continuation", "\xC3" "a", kUpToNul, u"\xFFFD" u"a", false},
        {"sequence cut by the NUL", "\xE2\x82", kUpToNul, u"\xFFFD\xFFFD", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", kUpToNul, u"\xFFFD\xFFFD\xFFFD\xFFFD", false},
        {"invalid lead byte", "\xFF" "b", kUpToNul, u"\xFFFD" u"b", false},
        {"stops at max_bytes", "abcdef", 3, u"abc", true},
        {"sequence must lie inside max_bytes", "a\xC3\xA4", 2, u"a\xFFFD", false},
        {"empty", "", kUpToNul, u"", true},
    };
    for (const Utf8Case& c : kCases) {
        std::u16string out = u"stale";
        EXPECT_EQ(Utf8ToUtf16(out, c.bytes.c_str(), c.max_bytes), c.valid) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(TextConversionTest, Utf16ToUtf8Table) {
    struct Case {
        const char* name;
        std::u16string units;
        std::size_t max_units;
        std::string expected;
    };
    // None of these rows fails. An unpaired surrogate is written as its own three-byte sequence,
    // not replaced. This includes the high half that is left over when max_units cuts a pair.
    const Case kCases[] = {
        {"ascii", u"abc", kUpToNul, "abc"},
        {"two-byte", u"\u00E4", kUpToNul, "\xC3\xA4"},
        {"three-byte", u"\u20AC", kUpToNul, "\xE2\x82\xAC"},
        {"pair", u"\xD83D\xDE00", kUpToNul, "\xF0\x9F\x98\x80"},
        {"lone high surrogate", u"\xD800", kUpToNul, "\xED\xA0\x80"},
        {"lone low surrogate", u"\xDC00" u"a", kUpToNul, "\xED\xB0\x80" "a"},
        {"pair cut by max_units", u"\xD83D\xDE00", 1, "\xED\xA0\xBD"},
        {"stops at max_units", u"abcdef", 2, "ab"},
    };
    for (const Case& c : kCases) {
        std::string out = "stale";
        EXPECT_TRUE(Utf16ToUtf8(out, c.units.c_str(), c.max_units)) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
    }
    std::string out = "stale";
    // A null source counts as empty text: the call succeeds and clears the output.
    EXPECT_TRUE(Utf16ToUtf8(out, nullptr));
    EXPECT_EQ(out, "");
}

TEST(TextConversionTest, RoundTripOfEveryUnitButSurrogates) {
    std::u16string all;
    // Unit 0 is left out because both conversions stop at the first NUL. The surrogate range is
    // left out so that every unit in the string stands for itself.
    for (char32_t unit = 1; unit < 0x10000; ++unit) {
        if (unit < 0xD800 || unit > 0xDFFF) all.push_back(static_cast<char16_t>(unit));
    }
    std::string utf8;
    Utf16ToUtf8(utf8, all.c_str());
    std::u16string back;
    EXPECT_TRUE(Utf8ToUtf16(back, utf8.c_str()));
    EXPECT_EQ(back, all);
}

TEST(TextConversionTest, WidenLatin1KeepsEachByteAsOneUnit) {
    struct Case {
        const char* name;
        const char* bytes;
        std::u16string expected;
    };
    // Each byte becomes the unit with the same value, with no UTF-8 decoding. The embedded NUL row
    // shows that input is read only up to the first NUL.
    const Case kCases[] = {
        {"empty", "", u""},
        {"ascii", "abc", u"abc"},
        {"bytes above 0x7F are not decoded", "\xC3\xA4\xFF", u"\u00C3\u00A4\u00FF"},
        {"stops at the first NUL", "ab\0cd", u"ab"},
    };
    for (const Case& c : kCases) {
        const std::unique_ptr<char16_t[]> wide = WidenLatin1(c.bytes);
        ASSERT_NE(wide, nullptr) << c.name;
        EXPECT_EQ(std::u16string(wide.get()), c.expected) << c.name;
    }
    // A null input gives a null pointer rather than an empty array.
    EXPECT_EQ(WidenLatin1(nullptr), nullptr);
}

TEST(TextConversionTest, NarrowToBytesKeepsTheLowByteOfEachUnit) {
    struct Case {
        const char* name;
        const char16_t* units;
        std::string expected;
    };
    // Only the low byte of each unit is kept. A unit whose low byte is zero therefore becomes a
    // NUL that ends the narrowed text, as the last row shows.
    const Case kCases[] = {
        {"empty", u"", ""},
        {"ascii", u"abc", "abc"},
        {"Latin-1 units", u"\u00E4\u00FF", "\xE4\xFF"},
        {"higher units lose their high byte", u"\u0141\u20AC", "\x41\xAC"},
        {"a unit with low byte 0 ends the text", u"a\u0100b", "a"},
    };
    for (const Case& c : kCases) {
        const std::unique_ptr<char[]> narrow = NarrowToBytes(c.units);
        ASSERT_NE(narrow, nullptr) << c.name;
        EXPECT_EQ(std::string(narrow.get()), c.expected) << c.name;
    }
    // As with WidenLatin1, a null input gives a null output.
    EXPECT_EQ(NarrowToBytes(nullptr), nullptr);
}

TEST(TextConversionTest, WidenThenNarrowGivesEveryByteBack) {
    std::string all;
    // Bytes 1 to 255 widen to units 1 to 255, and each unit's low byte is the original byte, so
    // narrowing gives the string back exactly. Byte 0 is left out because it would end the text.
    for (int byte = 1; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
    EXPECT_EQ(std::string(NarrowToBytes(WidenLatin1(all.c_str()).get()).get()), all);
}

TEST(TextConversionTest, GetEnvironmentStringTable) {
    struct Case {
        const char* name;
        std::u16string variable;
        const char* value;  // null: unset
        std::u16string expected;
    };
    // The invalid and overlong rows show that a bad UTF-8 value gives empty text, not a partly
    // decoded one. The row with a non-ASCII name shows that the name is converted to UTF-8 before
    // the lookup.
    const Case kCases[] = {
        {"unset", u"ZOV_TEXT_TEST_UNSET", nullptr, u""},
        {"ascii", u"ZOV_TEXT_TEST_ASCII", "info", u"info"},
        {"empty value", u"ZOV_TEXT_TEST_EMPTY", "", u""},
        {"UTF-8 value is decoded", u"ZOV_TEXT_TEST_UTF8", "\xC3\xA4\xE2\x82\xAC", u"\u00E4\u20AC"},
        {"invalid UTF-8 gives empty", u"ZOV_TEXT_TEST_BAD", "ok\xFF", u""},
        {"overlong UTF-8 gives empty", u"ZOV_TEXT_TEST_OVERLONG", "\xC0\xAF", u""},
        {"name is looked up as UTF-8", u"ZOV_TEXT_TEST_\u00C4", "found", u"found"},
    };
    for (const Case& c : kCases) {
        std::string variable;
        // The variable is set under the UTF-8 form of its name. It is unset again after the check,
        // so no row leaks into the next.
        Utf16ToUtf8(variable, c.variable.c_str());
        if (c.value == nullptr) {
            ::unsetenv(variable.c_str());
        } else {
            ASSERT_EQ(::setenv(variable.c_str(), c.value, 1), 0) << c.name;
        }
        EXPECT_EQ(GetEnvironmentString(c.variable.c_str()), c.expected) << c.name;
        ::unsetenv(variable.c_str());
    }
    // A null name gives empty text.
    EXPECT_EQ(GetEnvironmentString(nullptr), u"");
}

TEST(TextConversionTest, SplitStringKeepsEmptyPieces) {
    struct Case {
        const char* name;
        std::string text;
        char separator;
        std::vector<std::string> expected;
    };
    // SplitString gives one more piece than there are separators. So empty text gives one empty
    // piece, and a separator at either end gives an empty piece on that side.
    const Case kCases[] = {
        {"no separator gives the text itself", "abc", '\t', {"abc"}},
        {"empty text gives one empty piece", "", '\t', {""}},
        {"two fields", "LOCK\t42", '\t', {"LOCK", "42"}},
        {"empty piece between separators", "a\t\tb", '\t', {"a", "", "b"}},
        {"separators at both ends", "\ta\t", '\t', {"", "a", ""}},
        {"separator alone", ",", ',', {"", ""}},
        {"other characters are not separators", "a b,c", ',', {"a b", "c"}},
    };
    for (const Case& c : kCases) {
        std::vector<std::string> pieces;
        SplitString(c.text, c.separator, pieces);
        EXPECT_EQ(pieces, c.expected) << c.name;
    }
}

TEST(TextConversionTest, SplitStringAppendsToWhatIsThere) {
    // The output vector is appended to, not cleared. A caller that wants only the new pieces must
    // clear it first.
    std::vector<std::string> pieces = {"kept"};
    SplitString("a,b", ',', pieces);
    EXPECT_EQ(pieces, (std::vector<std::string>{"kept", "a", "b"}));
}

}  // namespace
}  // namespace Common
