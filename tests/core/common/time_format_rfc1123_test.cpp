/*
 * Tests the RFC 1123 writer and reader of DateTime values. Formatting must print the UTC clock
 * followed by "GMT", whatever the value's kind. Parsing is checked against a table of accepted and
 * rejected texts: each accepted text must give the expected Unix seconds, local kind and zero
 * milliseconds, and each rejected text must leave the target untouched. A round trip then writes
 * values, reads them back and writes them again, expecting the same text.
 */
#include "core/common/time_format_rfc1123.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/common/date_time.h"
#include "tests/core/common/date_time_test_support.h"

namespace Common {
namespace {

using testing_support::AtUnixTime;

constexpr DateTimeKind kLocal = DateTimeKind::Local;
constexpr DateTimeKind kUtc = DateTimeKind::Utc;

// Expected instants are derived from this one. For example, "10:05:07 EST" is 15:05:07 UTC, so
// that case expects kThursday + 5 * 3600.
constexpr std::int64_t kThursday = 1449137107;  // 2015-12-03 10:05:07Z
// Used only as a marker in ParseCase::seconds. No accepted text is expected to yield this instant,
// so it cannot be confused with a real result.
constexpr std::int64_t kFails = INT64_MIN;

std::u16string Format(const DateTime& value) {
    // Pre-filled so that a formatter which appends, or leaves old text behind, fails the
    // comparison. The "not valid" cases expect an empty string, so the old text must be cleared.
    std::u16string out = u"stale text";
    // The returned count is checked against the final length, so the count and the string must
    // agree, including the 0 returned for an invalid value.
    const std::size_t written = TimeFormatRFC1123().Format(value, out);
    EXPECT_EQ(written, out.size());
    return out;
}

// The HTTP date is UTC whatever the value's kind and the local zone.
TEST(TimeFormatRfc1123Test, FormatsTheInstantInUtc) {
    // The "utc" case carries 999 ms that must not appear in the output. The "local" case shows
    // that the kind does not shift the instant. The year-999 case shows the year is printed
    // without padding to four digits.
    const struct {
        const char* name;
        DateTime value;
        std::u16string expected;
    } kCases[] = {
        {"utc", AtUnixTime(kThursday, kUtc, 999), u"Thu, 03 Dec 2015 10:05:07 GMT"},
        {"local", AtUnixTime(kThursday, kLocal), u"Thu, 03 Dec 2015 10:05:07 GMT"},
        {"epoch", AtUnixTime(0, kLocal), u"Thu, 01 Jan 1970 00:00:00 GMT"},
        {"spring change", AtUnixTime(1711848600, kLocal), u"Sun, 31 Mar 2024 01:30:00 GMT"},
        {"autumn change", AtUnixTime(1729989000, kLocal), u"Sun, 27 Oct 2024 00:30:00 GMT"},
        {"saturday in may", DateTime(kUtc, 2021, 5, 1, 23, 9, 0, 0),
         u"Sat, 01 May 2021 23:09:00 GMT"},
        {"year written as it is", DateTime(kUtc, 999, 1, 2, 3, 4, 5, 0),
         u"Wed, 02 Jan 999 03:04:05 GMT"},
        {"not valid writes nothing", DateTime(), u""},
        {"not valid utc writes nothing", DateTime(kUtc), u""},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(Format(c.value), c.expected) << c.name;
    }
}

// One reader case: the input text and the UTC Unix seconds it must give.
struct ParseCase {
    const char* name;
    std::u16string text;
    std::int64_t seconds;  // kFails marks a text that must fail
};

TEST(TimeFormatRfc1123Test, ParsesToTheSameInstantEverywhere) {
    // Worked offsets: "-0130" means the clock is 1h30 behind UTC, so UTC is 11:35:07 and the case
    // expects kThursday + 5400. An offset without a sign counts like '-'. Two-digit years 15 and
    // 68 become 20xx, while 69 to 99 become 19xx. Year 100 is taken literally. "32 Nov" carries to
    // 2 Dec (1449014400). The three spring-gap texts all name the same instant, 1711852200.
    const ParseCase kCases[] = {
        {"canonical", u"Thu, 03 Dec 2015 10:05:07 GMT", kThursday},
        {"UTC", u"Thu, 03 Dec 2015 10:05:07 UTC", kThursday},
        {"Z", u"Thu, 03 Dec 2015 10:05:07 Z", kThursday},
        {"empty zone piece", u"Thu, 03 Dec 2015 10:05:07 ", kThursday},
        {"EST is five hours behind", u"Thu, 03 Dec 2015 10:05:07 EST", kThursday + 5 * 3600},
        {"EDT", u"Thu, 03 Dec 2015 10:05:07 EDT", kThursday + 4 * 3600},
        {"CST", u"Thu, 03 Dec 2015 10:05:07 CST", kThursday + 6 * 3600},
        {"CDT", u"Thu, 03 Dec 2015 10:05:07 CDT", kThursday + 5 * 3600},
        {"MST", u"Thu, 03 Dec 2015 10:05:07 MST", kThursday + 7 * 3600},
        {"MDT", u"Thu, 03 Dec 2015 10:05:07 MDT", kThursday + 6 * 3600},
        {"PST", u"Thu, 03 Dec 2015 10:05:07 PST", kThursday + 8 * 3600},
        {"PDT", u"Thu, 03 Dec 2015 10:05:07 PDT", kThursday + 7 * 3600},
        {"A", u"Thu, 03 Dec 2015 10:05:07 A", kThursday + 3600},
        {"M", u"Thu, 03 Dec 2015 10:05:07 M", kThursday + 12 * 3600},
        {"N", u"Thu, 03 Dec 2015 10:05:07 N", kThursday - 3600},
        {"Y", u"Thu, 03 Dec 2015 10:05:07 Y", kThursday - 12 * 3600},
        {"east offset", u"Thu, 03 Dec 2015 10:05:07 +0100", kThursday - 3600},
        {"west offset", u"Thu, 03 Dec 2015 10:05:07 -0130", kThursday + 5400},
        {"offset without sign corrects like '-'", u"Thu, 03 Dec 2015 10:05:07 0100",
         kThursday + 3600},
        {"offset without sign, with minutes", u"Thu, 03 Dec 2015 10:05:07 0130", kThursday + 5400},
        {"after the offset digits", u"Thu, 03 Dec 2015 10:05:07 +0100x", kThursday - 3600},
        {"no day name", u"03 Dec 2015 10:05:07 GMT", kThursday},
        {"long day name", u"Thursday, 03 Dec 2015 10:05:07 GMT", kThursday},
        {"day name is not checked against the date", u"Mon, 03 Dec 2015 10:05:07 GMT", kThursday},
        {"long month name", u"Thu, 03 December 2015 10:05:07 GMT", kThursday},
        {"one-digit day and clock", u"Thu, 3 Dec 2015 10:5:7 GMT", kThursday},
        {"two-digit year 15", u"Thu, 03 Dec 15 10:05:07 GMT", kThursday},
        {"two-digit year 68", u"Mon, 03 Dec 68 10:05:07 GMT", 3121754707},
        {"two-digit year 69", u"Wed, 03 Dec 69 10:05:07 GMT", -2469293},
        {"two-digit year 70", u"Thu, 03 Dec 70 10:05:07 GMT", 29066707},
        {"two-digit year 99", u"Fri, 03 Dec 99 10:05:07 GMT", 944215507},
        {"three-digit year", u"Fri, 03 Dec 100 10:05:07 GMT", -58982392493},
        {"day 32 carries", u"Wed, 32 Nov 2015 00:00:00 GMT", 1449014400},
        {"spring change", u"Sun, 31 Mar 2024 01:30:00 GMT", 1711848600},
        {"spring change, UTC in the local gap", u"Sun, 31 Mar 2024 02:30:00 GMT", 1711852200},
        {"spring change, gap by offset", u"Sun, 31 Mar 2024 04:30:00 +0200", 1711852200},
        {"spring change, gap by zone name", u"Sat, 30 Mar 2024 21:30:00 EST", 1711852200},
        {"autumn change by offset", u"Sun, 27 Oct 2024 02:30:00 +0100", 1729992600},

        {"no zone piece", u"Thu, 03 Dec 2015 10:05:07", kFails},
        {"piece after the zone", u"Thu, 03 Dec 2015 10:05:07 GMT extra", kFails},
        {"blank after the zone", u"Thu, 03 Dec 2015 10:05:07 GMT ", kFails},
        {"two blanks", u"Thu,  03 Dec 2015 10:05:07 GMT", kFails},
        {"unknown zone", u"Thu, 03 Dec 2015 10:05:07 CET", kFails},
        {"zone name in lower case", u"Thu, 03 Dec 2015 10:05:07 gmt", kFails},
        {"zone name with more", u"Thu, 03 Dec 2015 10:05:07 GMT5", kFails},
        {"offset with colon", u"Thu, 03 Dec 2015 10:05:07 +01:00", kFails},
        {"offset cut short", u"Thu, 03 Dec 2015 10:05:07 +010", kFails},
        {"unknown day name", u"Xyz, 03 Dec 2015 10:05:07 GMT", kFails},
        {"comma without day name", u", 03 Dec 2015 10:05:07 GMT", kFails},
        {"unknown month", u"Thu, 03 Dez 2015 10:05:07 GMT", kFails},
        {"month in lower case", u"Thu, 03 dec 2015 10:05:07 GMT", kFails},
        {"month cut short", u"Thu, 03 De 2015 10:05:07 GMT", kFails},
        {"day 0", u"Thu, 00 Dec 2015 10:05:07 GMT", kFails},
        {"day not a number", u"Thu, xx Dec 2015 10:05:07 GMT", kFails},
        {"negative day", u"Thu, -3 Dec 2015 10:05:07 GMT", kFails},
        {"day overflows", u"Thu, 99999999999999999999 Dec 2015 10:05:07 GMT", kFails},
        {"day beyond int", u"Thu, 4294967296 Dec 2015 10:05:07 GMT", kFails},
        {"year 0", u"Thu, 03 Dec 0 10:05:07 GMT", kFails},
        {"year beyond int", u"Thu, 03 Dec 2147483648 10:05:07 GMT", kFails},
        {"hour 24", u"Thu, 03 Dec 2015 24:05:07 GMT", kFails},
        {"minute 60", u"Thu, 03 Dec 2015 10:60:07 GMT", kFails},
        {"second 60", u"Thu, 03 Dec 2015 10:05:60 GMT", kFails},
        {"hour that wraps 32 bits", u"Thu, 03 Dec 2015 4294967296:05:07 GMT", kFails},
        {"clock without seconds", u"Thu, 03 Dec 2015 10:05 GMT", kFails},
        {"clock with dashes", u"Thu, 03 Dec 2015 10-05-07 GMT", kFails},
        {"empty", u"", kFails},
        {"day name alone", u"Thu,", kFails},
        {"digits beyond Latin-1", u"Thu, \u0130\u0133 Dec 2015 10:05:07 GMT", kFails},
        {"NUL in the zone", std::u16string(u"Thu, 03 Dec 2015 10:05:07 GMT\0", 30), kFails},
    };
    // Every case starts from the same non-default value (777 s, UTC, 5 ms), so a failure that
    // partly writes the target shows up.
    for (const ParseCase& c : kCases) {
        DateTime value = AtUnixTime(777, kUtc, 5);
        const std::int32_t result = TimeFormatRFC1123().Parse(c.text, value);
        if (c.seconds == kFails) {
            // -1 is the failure result; 0 is success.
            EXPECT_EQ(result, -1) << c.name;
            // A failure leaves the value as it was.
            EXPECT_EQ(value.Kind(), kUtc) << c.name;
            EXPECT_EQ(value.ToUnixTime(), 777) << c.name;
            EXPECT_EQ(value.Milliseconds(), 5) << c.name;
            continue;
        }
        ASSERT_EQ(result, 0) << c.name;
        ASSERT_TRUE(value.IsValid()) << c.name;
        // A successful parse always yields local kind. The instant is compared through ToUnixTime,
        // so the kind does not affect the seconds.
        EXPECT_EQ(value.Kind(), kLocal) << c.name;
        EXPECT_EQ(value.ToUnixTime(), c.seconds) << c.name;
        // The RFC 1123 text has no fractional part, so milliseconds must be reset rather than kept
        // from the old value.
        EXPECT_EQ(value.Milliseconds(), 0) << c.name;
    }
}

// The seconds cover instants on the change days named in the formatting test, and -1, which tests
// the second before the epoch. The 500 ms are lost on formatting, so only seconds are compared,
// and formatting the parsed value must reproduce the text exactly.
TEST(TimeFormatRfc1123Test, WrittenTextReadsBackUnchanged) {
    for (const std::int64_t seconds :
         {kThursday, std::int64_t{1711845000}, std::int64_t{1711848600},
          std::int64_t{1711852200}, std::int64_t{1729989000}, std::int64_t{1729992600},
          std::int64_t{-1}}) {
        const std::u16string text = Format(AtUnixTime(seconds, kLocal, 500));
        // Starts from a default DateTime, which the formatting cases show is not valid, so the
        // reader must build the whole value itself.
        DateTime parsed;
        ASSERT_EQ(TimeFormatRFC1123().Parse(text, parsed), 0) << seconds;
        EXPECT_EQ(parsed.ToUnixTime(), seconds);
        EXPECT_EQ(Format(parsed), text);
    }
}

}  // namespace
}  // namespace Common
