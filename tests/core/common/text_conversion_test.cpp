#include "core/common/text_conversion.h"

#include <gtest/gtest.h>

#include <string>

namespace Common {
namespace {

struct Utf8Case {
    const char* name;
    std::string bytes;
    std::size_t max_bytes;
    std::u16string expected;
    bool valid;
};

TEST(TextConversionTest, Utf8ToUtf16Table) {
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
    EXPECT_TRUE(Utf16ToUtf8(out, nullptr));
    EXPECT_EQ(out, "");
}

TEST(TextConversionTest, RoundTripOfEveryUnitButSurrogates) {
    std::u16string all;
    for (char32_t unit = 1; unit < 0x10000; ++unit) {
        if (unit < 0xD800 || unit > 0xDFFF) all.push_back(static_cast<char16_t>(unit));
    }
    std::string utf8;
    Utf16ToUtf8(utf8, all.c_str());
    std::u16string back;
    EXPECT_TRUE(Utf8ToUtf16(back, utf8.c_str()));
    EXPECT_EQ(back, all);
}

}  // namespace
}  // namespace Common
