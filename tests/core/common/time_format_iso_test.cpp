/*
 * Tests TimeFormatISO, which writes a DateTime as ISO 8601 text and parses such text back into
 * one. Format is checked for each part option, zone option and millisecond option. Parse is
 * checked for extended and basic forms, offsets, fractions, carrying of out-of-range fields, texts
 * without a zone read as local time, and what a failure leaves in the value. Many rows depend on
 * the process time zone: RunsIn skips rows meant for other zones, and ScopedZone sets a zone for
 * one test. The final test checks that written text parses back to the same instant.
 */
#include "core/common/time_format_iso.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/common/date_time.h"
#include "tests/core/common/date_time_test_support.h"

namespace Common {
namespace {

using testing_support::AtUnixTime;
using testing_support::CurrentZone;
using testing_support::kBerlin;
using testing_support::kUtcZone;
using testing_support::RunsIn;
using testing_support::ScopedZone;

constexpr DateTimeKind kLocal = DateTimeKind::Local;
constexpr DateTimeKind kUtc = DateTimeKind::Utc;

// Short names for the first two constructor arguments of TimeFormatISO: the part to write or read,
// and whether a zone is written.
constexpr std::uint32_t kDate = TimeFormatISO::kDate;
constexpr std::uint32_t kTime = TimeFormatISO::kTime;
constexpr std::uint32_t kBoth = TimeFormatISO::kDateAndTime;
constexpr std::uint32_t kZone = TimeFormatISO::kWithZone;
constexpr std::uint32_t kNoZone = TimeFormatISO::kNoZone;

constexpr std::int64_t kThursday = 1449137107;  // 2015-12-03 10:05:07Z
constexpr std::int64_t kThursdayMidnightZ = 1449100800;
// UTC instants just around the spring and autumn daylight-saving changes, named by their UTC wall
// time. The parse rows tie each one to its text.
constexpr std::int64_t kSpring0030Z = 1711845000;
constexpr std::int64_t kSpring0130Z = 1711848600;
constexpr std::int64_t kSpring0230Z = 1711852200;
constexpr std::int64_t kAutumn0030Z = 1729989000;
constexpr std::int64_t kAutumn0130Z = 1729992600;

// Formats into a string that already holds stale text and checks that the returned count equals
// the final length. So Format must replace the old contents and report how much it wrote.
std::u16string Format(const TimeFormatISO& format, const DateTime& value) {
    std::u16string out = u"stale text";
    const std::size_t written = format.Format(value, out);
    EXPECT_EQ(written, out.size());
    return out;
}

// One format row. part, zone and milliseconds are the constructor arguments. A milliseconds option
// of 1 writes a three-digit fraction and 0 writes none.
struct FormatCase {
    const char* name;
    std::uint32_t part;
    std::uint32_t zone;
    std::uint32_t milliseconds;
    DateTime value;
    std::u16string expected;
};

TEST(TimeFormatIsoTest, FormatsUtcValuesInEveryZone) {
    const DateTime thursday(kUtc, 2015, 12, 3, 10, 5, 7, 45);
    const FormatCase kCases[] = {
        {"token form", kBoth, kZone, 1, thursday, u"2015-12-03T10:05:07.045Z"},
        {"no milliseconds", kBoth, kZone, 0, thursday, u"2015-12-03T10:05:07Z"},
        {"no zone", kBoth, kNoZone, 1, thursday, u"2015-12-03T10:05:07.045"},
        {"any other zone option writes the zone", kBoth, 7, 1, thursday,
         u"2015-12-03T10:05:07.045Z"},
        {"date", kDate, kZone, 1, thursday, u"2015-12-03"},
        {"time", kTime, kZone, 1, thursday, u"10:05:07.045Z"},
        {"bare time", kTime, kNoZone, 0, thursday, u"10:05:07"},
        {"larger part writes both", 9, kZone, 0, thursday, u"2015-12-03T10:05:07Z"},
        {"small year is padded with blanks", kDate, kZone, 0,
         DateTime(kUtc, 999, 1, 2, 3, 4, 5, 0), u" 999-01-02"},
        {"midnight", kBoth, kZone, 1, DateTime(kUtc, 2016, 1, 1, 0, 0, 0, 0),
         u"2016-01-01T00:00:00.000Z"},
        {"not valid writes nothing", kBoth, kZone, 1, DateTime(kUtc), u""},
        {"not valid local writes nothing", kDate, kNoZone, 0, DateTime(), u""},
    };
    for (const FormatCase& c : kCases) {
        EXPECT_EQ(Format(TimeFormatISO(c.part, c.zone, c.milliseconds), c.value), c.expected)
            << c.name;
    }
}

struct LocalFormatCase {
    const char* zone;
    std::int64_t seconds;
    std::u16string expected;
};

// Local values carry the offset in force at their instant, so the two 02:30
// of the autumn change stay apart.
TEST(TimeFormatIsoTest, FormatsLocalValuesWithTheirOffset) {
    // The spring rows skip the missing hour: one hour after the 01:30 local row comes 03:30, with
    // the offset one hour higher.
    const LocalFormatCase kCases[] = {
        {kBerlin, kThursday, u"2015-12-03T11:05:07.045+01:00"},
        {kBerlin, kSpring0030Z, u"2024-03-31T01:30:00.045+01:00"},
        {kBerlin, kSpring0130Z, u"2024-03-31T03:30:00.045+02:00"},
        {kBerlin, kAutumn0030Z, u"2024-10-27T02:30:00.045+02:00"},
        {kBerlin, kAutumn0130Z, u"2024-10-27T02:30:00.045+01:00"},
        {kUtcZone, kThursday, u"2015-12-03T10:05:07.045Z"},
        {kUtcZone, kAutumn0130Z, u"2024-10-27T01:30:00.045Z"},
    };
    const TimeFormatISO format(kBoth, kZone, 1);
    int ran = 0;
    for (const LocalFormatCase& c : kCases) {
        // Rows for zones other than the process zone are skipped. If none ran, the test reports a
        // skip rather than a pass.
        if (!RunsIn(c.zone)) continue;
        ++ran;
        // AtUnixTime builds a value at that instant with the given kind and 45 milliseconds, which
        // the format writes as .045.
        EXPECT_EQ(Format(format, AtUnixTime(c.seconds, kLocal, 45)), c.expected) << c.seconds;
        // The same instant as a UTC value is written in UTC.
        EXPECT_EQ(Format(format, AtUnixTime(c.seconds, kUtc, 45)).back(), u'Z');
    }
    if (ran == 0) GTEST_SKIP() << "no rows for zone '" << CurrentZone() << "'";
}

// West of UTC, in half hours: the sign and the minutes of the offset.
TEST(TimeFormatIsoTest, FormatsOffsetsWestOfUtcAndInHalfHours) {
    // Sets the process zone for this test only. Its rows show offsets of -03:30 and -02:30, which
    // check both the sign and the minute field.
    const ScopedZone zone("America/St_Johns");
    const struct {
        std::int64_t seconds;
        std::u16string expected;
    } kCases[] = {
        {kThursday, u"2015-12-03T06:35:07-03:30"},
        {1710048600, u"2024-03-10T03:00:00-02:30"},
        {1730604600, u"2024-11-03T01:00:00-02:30"},
        {1730608200, u"2024-11-03T01:00:00-03:30"},
    };
    const TimeFormatISO format(kBoth, kZone, 0);
    for (const auto& c : kCases) {
        const DateTime local = AtUnixTime(c.seconds, kLocal);
        EXPECT_EQ(Format(format, local), c.expected) << c.seconds;
        DateTime parsed;
        // Parse returns 0 on success and -1 on failure.
        ASSERT_EQ(format.Parse(c.expected, parsed), 0);
        EXPECT_EQ(parsed.ToUnixTime(), c.seconds);
    }
}

struct ParseCase {
    const char* name;
    std::uint32_t part;
    std::u16string text;
    std::int64_t seconds;  // -1 marks a text that must fail
    int milliseconds;
};

constexpr std::int64_t kFails = -1;

// Texts with a zone name one instant in every zone.
TEST(TimeFormatIsoTest, ParsesZonedTextsToTheSameInstantEverywhere) {
    // Offsets are subtracted to get UTC: +01:00 gives kThursday - 3600 and -01:30 gives kThursday
    // + 5400. Offset fields have no range check, so +99:99 is 99 * 3600 + 99 * 60 = 99 * 3660
    // seconds. Fractions are scaled to milliseconds: .5 is 500, .12 is 120, and digits past the
    // third are dropped, so .1239 gives 123. Hour 24 carries to the next midnight,
    // kThursdayMidnightZ + 86400, and month 13 carries into the next year. A Z time inside the
    // local spring gap is still a plain UTC instant.
    const ParseCase kCases[] = {
        {"extended", kBoth, u"2015-12-03T10:05:07Z", kThursday, 0},
        {"basic", kBoth, u"20151203T100507Z", kThursday, 0},
        {"blank instead of T", kBoth, u"2015-12-03 10:05:07Z", kThursday, 0},
        {"east offset", kBoth, u"2015-12-03T10:05:07+01:00", kThursday - 3600, 0},
        {"west offset with minutes", kBoth, u"2015-12-03T10:05:07-01:30", kThursday + 5400, 0},
        {"basic east offset", kBoth, u"20151203T100507+0130", kThursday - 5400, 0},
        {"after the offset anything goes", kBoth, u"2015-12-03T10:05:07+01:00 and more",
         kThursday - 3600, 0},
        {"offset beyond a day", kBoth, u"2015-12-03T10:05:07+99:99", kThursday - 99 * 3660, 0},
        {"milliseconds", kBoth, u"2015-12-03T10:05:07.045Z", kThursday, 45},
        {"half a second", kBoth, u"2015-12-03T10:05:07.5Z", kThursday, 500},
        {"two fraction digits", kBoth, u"2015-12-03T10:05:07.12Z", kThursday, 120},
        {"fraction digits beyond three", kBoth, u"2015-12-03T10:05:07.1239Z", kThursday, 123},
        {"basic fraction", kBoth, u"20151203T100507.5+0100", kThursday - 3600, 500},
        {"fraction then offset", kBoth, u"2015-12-03T10:05:07.045-00:30", kThursday + 1800, 45},
        {"two-digit year with dashes", kBoth, u"15-12-03T10:05:07Z", kThursday, 0},
        {"hour 24 carries", kBoth, u"2015-12-03T24:00:00Z", kThursdayMidnightZ + 86400, 0},
        {"month 13 carries", kBoth, u"2015-13-01T00:00:00Z", 1451606400, 0},
        {"spring change, before", kBoth, u"2024-03-31T00:30:00Z", kSpring0030Z, 0},
        {"spring change, after", kBoth, u"2024-03-31T01:30:00Z", kSpring0130Z, 0},
        {"spring change, by offset", kBoth, u"2024-03-31T03:30:00+02:00", kSpring0130Z, 0},
        // 02:00 to 03:00 UTC on that day reads as local time that does not exist.
        {"spring change, UTC in the local gap", kBoth, u"2024-03-31T02:30:00Z", kSpring0230Z, 0},
        {"spring change, gap start", kBoth, u"20240331T020000Z", kSpring0230Z - 1800, 0},
        {"spring change, gap end", kBoth, u"2024-03-31T02:59:59.999Z", kSpring0230Z + 1799, 999},
        {"spring change, gap by offset", kBoth, u"2024-03-31T04:30:00+02:00", kSpring0230Z, 0},
        {"autumn, first 02:30", kBoth, u"2024-10-27T02:30:00+02:00", kAutumn0030Z, 0},
        {"autumn, second 02:30", kBoth, u"2024-10-27T02:30:00+01:00", kAutumn0130Z, 0},
        {"autumn, in UTC", kBoth, u"2024-10-27T01:30:00.999Z", kAutumn0130Z, 999},

        {"mixed separators", kBoth, u"2015-12-03T10:0507Z", kFails, 0},
        {"mixed the other way", kBoth, u"2015-12-03T1005:07Z", kFails, 0},
        {"basic time with west offset", kBoth, u"20151203T100507-0100", kFails, 0},
        {"extended date with basic time", kBoth, u"2015-12-03T100507Z", kFails, 0},
        {"basic date with extended time", kBoth, u"20151203T10:05:07Z", kFails, 0},
        {"six-digit date", kBoth, u"151203T100507Z", kFails, 0},
        {"nine-character date", kBoth, u"2015-1203T10:05:07Z", kFails, 0},
        {"no separator", kBoth, u"2015-12-0310:05:07Z", kFails, 0},
        {"text after Z", kBoth, u"2015-12-03T10:05:07Zx", kFails, 0},
        {"text after the seconds", kBoth, u"2015-12-03T10:05:07x", kFails, 0},
        {"fraction without digits", kBoth, u"2015-12-03T10:05:07.Z", kFails, 0},
        {"extended time, basic offset", kBoth, u"2015-12-03T10:05:07+0100", kFails, 0},
        {"basic time, extended offset", kBoth, u"20151203T100507+01:00", kFails, 0},
        {"offset cut short", kBoth, u"2015-12-03T10:05:07+01:0", kFails, 0},
        {"offset hours only", kBoth, u"2015-12-03T10:05:07+01", kFails, 0},
        {"sign alone", kBoth, u"2015-12-03T10:05:07+", kFails, 0},
        {"seconds cut short", kBoth, u"2015-12-03T10:05:0", kFails, 0},
        {"empty", kBoth, u"", kFails, 0},
        {"T alone", kBoth, u"T", kFails, 0},
        {"digit beyond ASCII", kBoth, u"2015-12-03T10:05:0\u0137Z", kFails, 0},
        {"letter in the date", kBoth, u"2015-12-O3T10:05:07Z", kFails, 0},
        {"time alone on the value's date", kTime, u"10:05:07+01:00 ", 32707, 0},
    };
    // Each row builds its format from the row's part, always with the zone and milliseconds on.
    for (const ParseCase& c : kCases) {
        const TimeFormatISO format(c.part, kZone, 1);
        // A time-only row takes its date from this value. In the last row, 10:05:07 is 36307
        // seconds, and the +01:00 offset takes away 3600, leaving 32707.
        DateTime value = AtUnixTime(777, kLocal, 1);  // 1 January 1970 in both zones
        const std::int32_t result = format.Parse(c.text, value);
        if (c.seconds == kFails) {
            // A failing row checks only the -1 result. What the value holds after a failure is
            // checked in FailuresLeaveTheValueOrTheDate.
            EXPECT_EQ(result, -1) << c.name;
            continue;
        }
        ASSERT_EQ(result, 0) << c.name;
        ASSERT_TRUE(value.IsValid()) << c.name;
        // A zoned text still leaves a local value: the offset fixes the instant but not the kind.
        EXPECT_EQ(value.Kind(), kLocal) << c.name;
        EXPECT_EQ(value.ToUnixTime(), c.seconds) << c.name;
        EXPECT_EQ(value.Milliseconds(), c.milliseconds) << c.name;
    }
}

struct LocalParseCase {
    const char* name;
    std::uint32_t part;
    std::u16string text;
    int year;
    int month;
    int day;
    int hour;
    int minute;
    int second;
    int milliseconds;
};

// Texts without a zone are local wall time, whatever the zone is.
TEST(TimeFormatIsoTest, ParsesTextsWithoutZoneAsLocalTime) {
    // A blank may stand in for T, and the basic form may carry a fraction. The six-digit rows fix
    // the split of two-digit years: 68 reads as 2068 and 69 as 1969. Day 0 carries back to the
    // last day of the month before, and year 0 is accepted.
    const LocalParseCase kCases[] = {
        {"date and time", kBoth, u"2015-12-03T10:05:07", 2015, 12, 3, 10, 5, 7, 0},
        {"basic with fraction", kBoth, u"20151203 100507.045", 2015, 12, 3, 10, 5, 7, 45},
        {"date", kDate, u"2015-12-03", 2015, 12, 3, 0, 0, 0, 0},
        {"basic date", kDate, u"20151203", 2015, 12, 3, 0, 0, 0, 0},
        {"six digits, 20xx", kDate, u"151203", 2015, 12, 3, 0, 0, 0, 0},
        {"six digits, 1969", kDate, u"691203", 1969, 12, 3, 0, 0, 0, 0},
        {"six digits, 2068", kDate, u"681203", 2068, 12, 3, 0, 0, 0, 0},
        {"six digits with dashes", kDate, u"15-12-03", 2015, 12, 3, 0, 0, 0, 0},
        {"day 0 carries", kDate, u"2015-03-00", 2015, 2, 28, 0, 0, 0, 0},
        {"year 0", kDate, u"0000-01-01", 0, 1, 1, 0, 0, 0, 0},
    };
    for (const LocalParseCase& c : kCases) {
        // The start value has a set time and 999 milliseconds, so the date-only rows show that
        // parsing clears the time and the milliseconds to zero.
        DateTime value = AtUnixTime(kThursday, kLocal, 999);
        ASSERT_EQ(TimeFormatISO(c.part, kZone, 1).Parse(c.text, value), 0) << c.name;
        ASSERT_TRUE(value.IsValid()) << c.name;
        EXPECT_EQ(value.Kind(), kLocal) << c.name;
        EXPECT_EQ(value.Year(), c.year) << c.name;
        EXPECT_EQ(value.Month(), c.month) << c.name;
        EXPECT_EQ(value.Day(), c.day) << c.name;
        EXPECT_EQ(value.Hour(), c.hour) << c.name;
        EXPECT_EQ(value.Minute(), c.minute) << c.name;
        EXPECT_EQ(value.Second(), c.second) << c.name;
        EXPECT_EQ(value.Milliseconds(), c.milliseconds) << c.name;
    }
}

// A text with no zone names whatever instant the process zone gives that wall time, so the same
// text can name different instants in different zones.
TEST(TimeFormatIsoTest, LocalTextNamesTheZonesInstant) {
    const struct {
        const char* zone;
        std::u16string text;
        std::int64_t seconds;
    } kCases[] = {
        {kBerlin, u"2015-12-03T11:05:07", kThursday},
        {kBerlin, u"2024-03-31T01:30:00", kSpring0030Z},
        {kBerlin, u"2024-03-31T03:30:00", kSpring0130Z},
        {kUtcZone, u"2015-12-03T10:05:07", kThursday},
        {kUtcZone, u"2024-10-27T01:30:00", kAutumn0130Z},
    };
    // As in the formatting test, rows for other zones are skipped, and a run with no rows reports
    // a skip.
    int ran = 0;
    for (const auto& c : kCases) {
        if (!RunsIn(c.zone)) continue;
        ++ran;
        DateTime value;
        ASSERT_EQ(TimeFormatISO(kBoth, kZone, 1).Parse(c.text, value), 0);
        EXPECT_EQ(value.ToUnixTime(), c.seconds);
    }
    if (ran == 0) GTEST_SKIP() << "no rows for zone '" << CurrentZone() << "'";
}

TEST(TimeFormatIsoTest, DateTakesTheKindOfTheValue) {
    DateTime utc(kUtc);
    // A date-only parse keeps the value's kind, here UTC, and sets the value to midnight of the
    // parsed date in that kind.
    ASSERT_EQ(TimeFormatISO(kDate, kZone, 0).Parse(u"2015-12-03", utc), 0);
    EXPECT_EQ(utc.Kind(), kUtc);
    EXPECT_EQ(utc.ToUnixTime(), kThursdayMidnightZ);
    EXPECT_EQ(utc.Milliseconds(), 0);
}

TEST(TimeFormatIsoTest, TimeAloneTakesTheDateOfTheValue) {
    const TimeFormatISO format(kTime, kZone, 1);
    DateTime zoned = AtUnixTime(kThursday, kLocal, 999);  // 3 December in both zones
    // The date comes from the value, and the Z still places the time in UTC. The local kind of the
    // value is kept.
    ASSERT_EQ(format.Parse(u"10:05:07Z", zoned), 0);
    EXPECT_EQ(zoned.Kind(), kLocal);
    EXPECT_EQ(zoned.ToUnixTime(), kThursday);
    EXPECT_EQ(zoned.Milliseconds(), 0);

    DateTime basic = AtUnixTime(kThursday, kUtc);
    // 09:05:07 at +01:00 is 08:05:07 UTC, two hours before kThursday's 10:05:07. The 250 gives 250
    // milliseconds.
    ASSERT_EQ(format.Parse(u"090507.250+0100", basic), 0);
    EXPECT_EQ(basic.ToUnixTime(), kThursday - 2 * 3600);
    EXPECT_EQ(basic.Milliseconds(), 250);

    DateTime local = AtUnixTime(kThursday, kLocal);
    // With no zone the time is local wall time on the value's own local day, and .5 reads as 500
    // milliseconds.
    ASSERT_EQ(format.Parse(u"23:59:59.5", local), 0);
    EXPECT_EQ(local.Day(), 3);
    EXPECT_EQ(local.Hour(), 23);
    EXPECT_EQ(local.Milliseconds(), 500);
}

// Compares only the calendar fields, each read in its value's own kind.
bool SameDate(const DateTime& a, const DateTime& b) {
    return a.Year() == b.Year() && a.Month() == b.Month() && a.Day() == b.Day();
}

// A value that never held a date takes today's: the UTC date for a zoned
// time, the local date otherwise. The day may turn while the test runs.
TEST(TimeFormatIsoTest, TimeAloneOnAFreshValueTakesToday) {
    const TimeFormatISO format(kTime, kZone, 0);
    const DateTime utc_before = DateTime::NowUtc();
    DateTime zoned;
    ASSERT_EQ(format.Parse(u"12:00:00Z", zoned), 0);
    const DateTime utc_after = DateTime::NowUtc();
    const DateTime zoned_utc = zoned.ToUtc();
    // Today's date is read both before and after the parse, so a day that turns in between still
    // passes.
    EXPECT_TRUE(SameDate(zoned_utc, utc_before) || SameDate(zoned_utc, utc_after));
    EXPECT_EQ(zoned_utc.Hour(), 12);

    const DateTime local_before = DateTime::NowLocal();
    DateTime local;
    // A default-built value given a zoneless time takes the local date and stays local.
    ASSERT_EQ(format.Parse(u"12:00:00", local), 0);
    const DateTime local_after = DateTime::NowLocal();
    EXPECT_TRUE(SameDate(local, local_before) || SameDate(local, local_after));
    EXPECT_EQ(local.Hour(), 12);
    EXPECT_EQ(local.Kind(), kLocal);
}

// A failure leaves the value alone, except that in the date-and-time form a
// good date followed by a bad time is kept.
TEST(TimeFormatIsoTest, FailuresLeaveTheValueOrTheDate) {
    const struct {
        const char* name;
        std::uint32_t part;
        std::u16string text;
        bool date_kept;
    } kCases[] = {
        {"bad date", kDate, u"2015-12-3", false},
        {"bad time", kTime, u"10:05", false},
        {"bad date before a good time", kBoth, u"2015-12-0xT10:05:07Z", false},
        {"split at the wrong place", kBoth, u"2015-12-03-T10:05:07Z", false},
        {"bad time after a good date", kBoth, u"2015-12-01T10:05:07Zx", true},
        {"date without time fails the form check", kBoth, u"2015-12-01T", false},
        {"empty time after a good date", kBoth, u"2015-12-01T:", true},
    };
    for (const auto& c : kCases) {
        // Every row starts from kThursday in UTC with 999 milliseconds. When the date is kept, the
        // value becomes midnight of the parsed day, the 1st instead of the 3rd, which is
        // kThursdayMidnightZ - 2 * 86400, with the milliseconds cleared. A text that fails the
        // overall form check changes nothing, even when its date part is good.
        DateTime value = AtUnixTime(kThursday, kUtc, 999);
        EXPECT_EQ(TimeFormatISO(c.part, kZone, 1).Parse(c.text, value), -1) << c.name;
        if (c.date_kept) {
            EXPECT_EQ(value.Kind(), kUtc) << c.name;
            EXPECT_EQ(value.ToUnixTime(), kThursdayMidnightZ - 2 * 86400) << c.name;
            EXPECT_EQ(value.Milliseconds(), 0) << c.name;
        } else {
            EXPECT_EQ(value.Kind(), kUtc) << c.name;
            EXPECT_EQ(value.ToUnixTime(), kThursday) << c.name;
            EXPECT_EQ(value.Milliseconds(), 999) << c.name;
        }
    }
}

// What the library writes it reads back as the same instant, in any zone,
// around the changes too.
TEST(TimeFormatIsoTest, WrittenTextReadsBackAsTheSameInstant) {
    const TimeFormatISO format(kBoth, kZone, 1);
    // The instants include the last second before each autumn 02:30, one second before the epoch,
    // and the epoch itself.
    for (const std::int64_t seconds :
         {kThursday, kSpring0030Z, kSpring0130Z, kSpring0230Z, kAutumn0030Z, kAutumn0130Z,
          kAutumn0030Z - 1, kAutumn0130Z - 1, std::int64_t{-1}, std::int64_t{0}}) {
        for (const DateTimeKind kind : {kLocal, kUtc}) {
            // Each instant is tried both as a local value and as a UTC value, with 321
            // milliseconds, to check that the fraction also survives the round trip.
            const DateTime value = AtUnixTime(seconds, kind, 321);
            const std::u16string text = Format(format, value);
            DateTime parsed;
            ASSERT_EQ(format.Parse(text, parsed), 0) << seconds;
            EXPECT_EQ(parsed.ToUnixTime(), seconds);
            EXPECT_EQ(parsed.Milliseconds(), 321);
            // Parsing gives a local value here, so text formatted from it must match the original
            // value converted to local.
            EXPECT_EQ(Format(format, parsed), Format(format, value.ToLocal()));
        }
    }
}

}  // namespace
}  // namespace Common
