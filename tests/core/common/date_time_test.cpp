/*
 * Tests for DateTime: building values from calendar fields in UTC and local time, normalising
 * out-of-range fields, carrying milliseconds, rejecting values that cannot be represented,
 * converting between the kinds, elapsed and calendar arithmetic, DiffMs and the Now readers. Rows
 * about local time only mean something in one zone, so the process zone is read through the
 * support helpers and rows are run only where RunsIn matches, or the test skips. Berlin is the
 * zone used for the daylight-saving changes of 2024, and the instants below are chosen on both
 * sides of each change. Each failing row names itself through the streamed text, so a single loop
 * reports every broken case.
 */
#include "core/common/date_time.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <climits>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <limits>

#include "tests/core/common/date_time_test_support.h"

namespace Common {
namespace {

using testing_support::AtUnixTime;
using testing_support::CurrentZone;
using testing_support::kAnyZone;
using testing_support::kBerlin;
using testing_support::kUtcZone;
using testing_support::RunsIn;

constexpr DateTimeKind kLocal = DateTimeKind::Local;
constexpr DateTimeKind kUtc = DateTimeKind::Utc;

// Instants around the daylight-saving changes of 2024 in Berlin: the clock
// jumps from 02:00 to 03:00 at 01:00Z on 31 March and from 03:00 back to
// 02:00 at 01:00Z on 27 October.
constexpr std::int64_t kSpring0030Z = 1711845000;  // 01:30 CET
// kSpring0130Z is exactly 3600 s after kSpring0030Z, yet Berlin's wall clock moves two hours
// between them, from 01:30 to 03:30.
constexpr std::int64_t kSpring0130Z = 1711848600;  // 03:30 CEST
constexpr std::int64_t kAutumn2230Z = 1729981800;  // 26 Oct, 00:30 CEST
constexpr std::int64_t kAutumn0030Z = 1729989000;  // 02:30 CEST
// kAutumn0130Z is 3600 s after kAutumn0030Z, and both read 02:30 in Berlin; kAutumn0030Z is 7200 s
// after kAutumn2230Z.
constexpr std::int64_t kAutumn0130Z = 1729992600;  // 02:30 CET
constexpr std::int64_t kThursday = 1449137107;     // 2015-12-03 10:05:07Z

// The six calendar fields in the order the DateTime constructor takes them; milliseconds are
// checked separately.
struct Fields {
    int year;
    int month;
    int day;
    int hour;
    int minute;
    int second;
};

// Uses EXPECT rather than ASSERT, so every wrong field of a row is reported, each tagged with the
// row's name.
void ExpectFields(const DateTime& value, const Fields& expected, const char* name) {
    EXPECT_EQ(value.Year(), expected.year) << name;
    EXPECT_EQ(value.Month(), expected.month) << name;
    EXPECT_EQ(value.Day(), expected.day) << name;
    EXPECT_EQ(value.Hour(), expected.hour) << name;
    EXPECT_EQ(value.Minute(), expected.minute) << name;
    EXPECT_EQ(value.Second(), expected.second) << name;
}

// The registrations run this binary in UTC and in Berlin; make sure the
// zone really is the one the rows below expect, else they test nothing.
TEST(DateTimeZoneTest, ProcessRunsInTheRegisteredZone) {
    // 12:00Z is 14:00 in Berlin under CEST (UTC+2) and 12:00 in UTC, which tells the two
    // registered zones apart.
    const DateTime summer = AtUnixTime(1719835200, kLocal);  // 2024-07-01 12:00Z
    if (CurrentZone() == kBerlin) {
        EXPECT_TRUE(summer.IsDst());
        EXPECT_EQ(summer.Hour(), 14);
    } else if (CurrentZone() == kUtcZone) {
        EXPECT_FALSE(summer.IsDst());
        EXPECT_EQ(summer.Hour(), 12);
    } else {
        // Any other TZ is not an error, but the zone-specific rows below would all be skipped.
        GTEST_SKIP() << "TZ is '" << CurrentZone() << "'; run through CTest for zone rows";
    }
}

// A default value is not valid but still reads as 0 seconds and not DST; the kind-only constructor
// keeps the kind it was given.
TEST(DateTimeTest, DefaultValueIsLocalAndNotValid) {
    const DateTime value;
    EXPECT_FALSE(value.IsValid());
    EXPECT_EQ(value.Kind(), kLocal);
    EXPECT_EQ(value.ToUnixTime(), 0);
    EXPECT_FALSE(value.IsDst());
    EXPECT_EQ(DateTime(kUtc).Kind(), kUtc);
    EXPECT_FALSE(DateTime(kUtc).IsValid());
}

// given may be out of range; normalised is what the readers show after the carries. day_of_week
// counts from Sunday as 0, so the epoch, a Thursday, gives 4.
struct UtcFieldsCase {
    const char* name;
    Fields given;
    std::int64_t seconds;
    Fields normalised;
    int day_of_week;
};

// UTC fields name one instant whatever the local zone is; the rows at the
// hours of the changes fail when UTC is computed through local time.
TEST(DateTimeTest, UtcFieldsNameTheSameInstantInEveryZone) {
    // Out-of-range fields carry like arithmetic: month 13 of 2015 is January 2016, day 0 of March
    // is 28 February, second 60 of 23:59 rolls into the next year, and minute -1 of 00:00 borrows
    // into the previous day at 23:59.
    const UtcFieldsCase kCases[] = {
        {"epoch", {1970, 1, 1, 0, 0, 0}, 0, {1970, 1, 1, 0, 0, 0}, 4},
        {"last second of 1969", {1969, 12, 31, 23, 59, 59}, -1, {1969, 12, 31, 23, 59, 59}, 3},
        {"1969", {1969, 1, 1, 0, 0, 0}, -31536000, {1969, 1, 1, 0, 0, 0}, 3},
        {"thursday", {2015, 12, 3, 10, 5, 7}, kThursday, {2015, 12, 3, 10, 5, 7}, 4},
        {"leap day", {2024, 2, 29, 12, 0, 0}, 1709208000, {2024, 2, 29, 12, 0, 0}, 4},
        {"beyond 32-bit seconds", {2038, 1, 19, 3, 14, 8}, 2147483648, {2038, 1, 19, 3, 14, 8}, 2},
        {"spring, before the change", {2024, 3, 31, 0, 30, 0}, kSpring0030Z,
         {2024, 3, 31, 0, 30, 0}, 0},
        {"spring, after the change", {2024, 3, 31, 1, 30, 0}, kSpring0130Z,
         {2024, 3, 31, 1, 30, 0}, 0},
        {"spring, local gap hour", {2024, 3, 31, 2, 30, 0}, 1711852200, {2024, 3, 31, 2, 30, 0}, 0},
        {"spring, an hour later", {2024, 3, 31, 3, 30, 0}, 1711855800, {2024, 3, 31, 3, 30, 0}, 0},
        {"autumn, eve", {2024, 10, 26, 22, 30, 0}, kAutumn2230Z, {2024, 10, 26, 22, 30, 0}, 6},
        {"autumn, first 02:30", {2024, 10, 27, 0, 30, 0}, kAutumn0030Z,
         {2024, 10, 27, 0, 30, 0}, 0},
        {"autumn, second 02:30", {2024, 10, 27, 1, 30, 0}, kAutumn0130Z,
         {2024, 10, 27, 1, 30, 0}, 0},
        {"autumn, local repeated hour", {2024, 10, 27, 2, 30, 0}, 1729996200,
         {2024, 10, 27, 2, 30, 0}, 0},
        {"month 13", {2015, 13, 1, 0, 0, 0}, 1451606400, {2016, 1, 1, 0, 0, 0}, 5},
        {"month 0", {2016, 0, 1, 0, 0, 0}, 1448928000, {2015, 12, 1, 0, 0, 0}, 2},
        {"day 0", {2015, 3, 0, 0, 0, 0}, 1425081600, {2015, 2, 28, 0, 0, 0}, 6},
        {"second 60", {2015, 12, 31, 23, 59, 60}, 1451606400, {2016, 1, 1, 0, 0, 0}, 5},
        {"hour 24", {2015, 12, 3, 24, 0, 0}, 1449187200, {2015, 12, 4, 0, 0, 0}, 5},
        {"negative minute", {2015, 12, 3, 0, -1, 0}, 1449100740, {2015, 12, 2, 23, 59, 0}, 3},
    };
    for (const UtcFieldsCase& c : kCases) {
        const Fields& g = c.given;
        // Milliseconds of 7 are in range, so they must survive normalisation unchanged.
        const DateTime value(kUtc, g.year, g.month, g.day, g.hour, g.minute, g.second, 7);
        // ASSERT ends the test at the first invalid row, since the readers of a value that is not
        // valid say nothing about the row.
        ASSERT_TRUE(value.IsValid()) << c.name;
        EXPECT_EQ(value.Kind(), kUtc) << c.name;
        EXPECT_EQ(value.ToUnixTime(), c.seconds) << c.name;
        EXPECT_EQ(value.Milliseconds(), 7) << c.name;
        EXPECT_EQ(value.DayOfWeek(), c.day_of_week) << c.name;
        ExpectFields(value, c.normalised, c.name);
    }
}

TEST(DateTimeTest, MillisecondsCarryIntoTheSeconds) {
    // Milliseconds outside 0..999 carry into the seconds by floor division: -1 gives one second
    // back and 999 kept, and -2500 is -3 s plus 500 ms.
    const struct {
        int milliseconds;
        std::int64_t seconds;
        int kept;
    } kCases[] = {
        {0, kThursday, 0},       {999, kThursday, 999},      {1000, kThursday + 1, 0},
        {1500, kThursday + 1, 500}, {-1, kThursday - 1, 999}, {-2500, kThursday - 3, 500},
    };
    for (const auto& c : kCases) {
        const DateTime value(kUtc, 2015, 12, 3, 10, 5, 7, c.milliseconds);
        EXPECT_EQ(value.ToUnixTime(), c.seconds) << c.milliseconds;
        EXPECT_EQ(value.Milliseconds(), c.kept) << c.milliseconds;
    }
}

TEST(DateTimeTest, UnrepresentableFieldsAreNotValid) {
    // Each row overflows somewhere: an extreme year or month, second 60 carrying year INT_MAX into
    // INT_MAX + 1, INT_MAX seconds plus INT_MAX milliseconds, and month 13 carrying the year past
    // INT_MAX in local time.
    const DateTime kCases[] = {
        DateTime(kUtc, INT_MIN, 1, 1, 0, 0, 0, 0),
        DateTime(kUtc, 2015, INT_MIN, 1, 0, 0, 0, 0),
        DateTime(kUtc, INT_MAX, 12, 31, 23, 59, 59 + 1, 0),
        DateTime(kUtc, 2015, 1, 1, 0, 0, INT_MAX, INT_MAX),
        DateTime(kLocal, INT_MAX, 13, 1, 0, 0, 0, 0),
    };
    // A value that is not valid must still read as 0 seconds.
    for (const DateTime& value : kCases) {
        EXPECT_FALSE(value.IsValid());
        EXPECT_EQ(value.ToUnixTime(), 0);
    }
    // The largest year that still fits the year reader.
    const DateTime largest(kUtc, INT_MAX, 12, 31, 0, 0, 0, 0);
    // Midnight of 31 December in year INT_MAX is the edge just below the overflowing rows above.
    ASSERT_TRUE(largest.IsValid());
    EXPECT_EQ(largest.Year(), INT_MAX);
}

// zone names the only process zone where the row runs; wall_time_is_ambiguous marks the hour
// Berlin repeats in autumn, where the fields alone cannot fix the instant.
struct LocalCase {
    const char* zone;
    std::int64_t seconds;
    Fields local;
    bool dst;
    bool wall_time_is_ambiguous;
};

// The instant seen from the local zone, and back: local fields that name
// one instant only give that instant again.
TEST(DateTimeTest, LocalFieldsFollowTheZoneAcrossItsChanges) {
    // kThursday falls in CET (UTC+1), so 10:05Z shows 11:05 in Berlin; kAutumn0030Z and
    // kAutumn0130Z both show 02:30, the first with DST and the second without.
    const LocalCase kCases[] = {
        {kBerlin, kThursday, {2015, 12, 3, 11, 5, 7}, false, false},
        {kBerlin, kSpring0030Z, {2024, 3, 31, 1, 30, 0}, false, false},
        {kBerlin, kSpring0130Z, {2024, 3, 31, 3, 30, 0}, true, false},
        {kBerlin, kAutumn2230Z, {2024, 10, 27, 0, 30, 0}, true, false},
        {kBerlin, kAutumn0030Z, {2024, 10, 27, 2, 30, 0}, true, true},
        {kBerlin, kAutumn0130Z, {2024, 10, 27, 2, 30, 0}, false, true},
        {kBerlin, 1729996200, {2024, 10, 27, 3, 30, 0}, false, false},
        {kUtcZone, kThursday, {2015, 12, 3, 10, 5, 7}, false, false},
        {kUtcZone, kSpring0130Z, {2024, 3, 31, 1, 30, 0}, false, false},
        {kUtcZone, kAutumn0030Z, {2024, 10, 27, 0, 30, 0}, false, false},
    };
    // Counts the rows that matched the zone, so a run with none of them skips instead of passing
    // without checking anything.
    int ran = 0;
    for (const LocalCase& c : kCases) {
        if (!RunsIn(c.zone)) continue;
        ++ran;
        // Built as UTC with 45 ms and converted, so ToLocal must keep both the instant and the
        // milliseconds.
        const DateTime local = AtUnixTime(c.seconds, kUtc, 45).ToLocal();
        ASSERT_TRUE(local.IsValid()) << c.seconds;
        EXPECT_EQ(local.Kind(), kLocal);
        EXPECT_EQ(local.ToUnixTime(), c.seconds);
        EXPECT_EQ(local.Milliseconds(), 45);
        EXPECT_EQ(local.IsDst(), c.dst) << c.seconds;
        ExpectFields(local, c.local, c.zone);
        // IsDst asks the local zone whatever the kind.
        EXPECT_EQ(AtUnixTime(c.seconds, kUtc).IsDst(), c.dst) << c.seconds;

        const Fields& f = c.local;
        // Goes back from the local fields to an instant with milliseconds 0, through the local
        // zone.
        const DateTime from_fields(kLocal, f.year, f.month, f.day, f.hour, f.minute, f.second, 0);
        ASSERT_TRUE(from_fields.IsValid());
        if (c.wall_time_is_ambiguous) {
            // mktime picks one of the two readings; either names these fields.
            EXPECT_TRUE(from_fields.ToUnixTime() == kAutumn0030Z ||
                        from_fields.ToUnixTime() == kAutumn0130Z);
            // Whichever reading was chosen, the readers must still show 02:30 on 27 October.
            ExpectFields(from_fields, c.local, "ambiguous");
        } else {
            EXPECT_EQ(from_fields.ToUnixTime(), c.seconds) << c.seconds;
        }
        // Converting to UTC must not move the instant, ambiguous rows included.
        EXPECT_EQ(from_fields.ToUtc().ToUnixTime(), from_fields.ToUnixTime());
    }
    if (ran == 0) GTEST_SKIP() << "no rows for zone '" << CurrentZone() << "'";
}

TEST(DateTimeTest, SkippedLocalWallTimeBecomesOneOfItsNeighbours) {
    // Only Berlin's spring change skips 02:30 among the registered zones.
    if (CurrentZone() != kBerlin) GTEST_SKIP() << "needs a zone that skips 02:30";
    const DateTime skipped(kLocal, 2024, 3, 31, 2, 30, 0, 0);
    ASSERT_TRUE(skipped.IsValid());
    // 02:30 read with the offset before the change (03:30 CEST) or after it
    // (01:30 CET); the fields always show the instant that was chosen.
    if (skipped.ToUnixTime() == kSpring0130Z) {
        EXPECT_EQ(skipped.Hour(), 3);
    } else {
        EXPECT_EQ(skipped.ToUnixTime(), kSpring0030Z);
        EXPECT_EQ(skipped.Hour(), 1);
    }
}

// Selects which Add method a StepCase row calls.
enum class Step { Milliseconds, Minutes, Hours };

// n is 64 bits for every step, but the Minutes row narrows it to 32 bits when calling AddMinutes.
struct StepCase {
    const char* name;
    std::int64_t seconds;
    int milliseconds;
    Step step;
    std::int64_t n;
    std::int64_t expected_seconds;
    int expected_milliseconds;
};

// Milliseconds, minutes and hours are elapsed time: in every zone and for
// both kinds the instant moves by exactly that much, across the changes too.
TEST(DateTimeTest, ElapsedStepsMoveTheInstantExactly) {
    // Across the autumn change 2 hours from 00:30 CEST reach the first 02:30 and 3 hours the
    // second, 7200 and 10800 s later. For the largest minutes row the expected value is computed
    // in 64 bits: 2147483647 × 60 = 128849018820 s.
    const StepCase kCases[] = {
        {"ms within a second", kThursday, 45, Step::Milliseconds, 900, kThursday, 945},
        {"ms carry", kThursday, 999, Step::Milliseconds, 1, kThursday + 1, 0},
        {"ms back", kThursday, 0, Step::Milliseconds, -1, kThursday - 1, 999},
        {"a day of ms", kThursday, 5, Step::Milliseconds, 86400000, kThursday + 86400, 5},
        {"token lifetime over spring change", kSpring0030Z, 0, Step::Milliseconds, 3600000,
         kSpring0130Z, 0},
        {"minutes", kThursday, 45, Step::Minutes, 90, kThursday + 5400, 45},
        {"negative minutes", kThursday, 45, Step::Minutes, -61, kThursday - 3660, 45},
        {"minutes over spring change", kSpring0030Z, 0, Step::Minutes, 60, kSpring0130Z, 0},
        {"minutes over autumn change", kAutumn0030Z, 0, Step::Minutes, 60, kAutumn0130Z, 0},
        {"minutes back over autumn change", kAutumn0130Z, 0, Step::Minutes, -60, kAutumn0030Z, 0},
        {"largest minutes", 0, 0, Step::Minutes, INT32_MAX, std::int64_t{INT32_MAX} * 60, 0},
        {"hours", kThursday, 45, Step::Hours, 25, kThursday + 90000, 45},
        {"hours over spring change", kSpring0030Z, 0, Step::Hours, 1, kSpring0130Z, 0},
        {"hours into autumn's first 02:30", kAutumn2230Z, 0, Step::Hours, 2, kAutumn0030Z, 0},
        {"hours into autumn's second 02:30", kAutumn2230Z, 0, Step::Hours, 3, kAutumn0130Z, 0},
        {"hours back over autumn change", kAutumn0130Z, 0, Step::Hours, -3, kAutumn2230Z, 0},
        {"hours before 1970", 0, 0, Step::Hours, -24, -86400, 0},
    };
    // Elapsed steps give the same instant for both kinds, so each row is run twice with the same
    // expectations.
    for (const DateTimeKind kind : {kLocal, kUtc}) {
        for (const StepCase& c : kCases) {
            DateTime value = AtUnixTime(c.seconds, kind, c.milliseconds);
            switch (c.step) {
                case Step::Milliseconds: value.AddMilliseconds(c.n); break;
                case Step::Minutes: value.AddMinutes(static_cast<std::int32_t>(c.n)); break;
                case Step::Hours: value.AddHours(c.n); break;
            }
            ASSERT_TRUE(value.IsValid()) << c.name;
            EXPECT_EQ(value.Kind(), kind) << c.name;
            EXPECT_EQ(value.ToUnixTime(), c.expected_seconds) << c.name;
            EXPECT_EQ(value.Milliseconds(), c.expected_milliseconds) << c.name;
            // The fields follow the instant.
            const DateTime expected = AtUnixTime(c.expected_seconds, kind);
            EXPECT_EQ(value.Hour(), expected.Hour()) << c.name;
            EXPECT_EQ(value.Day(), expected.Day()) << c.name;
            EXPECT_EQ(value.IsDst(), expected.IsDst()) << c.name;
        }
    }
}

// The wall clock across the autumn change, hour by hour.
TEST(DateTimeTest, AddHoursShowsTheRepeatedHourTwiceInBerlin) {
    // Reads the wall clock at 00:30 CEST on 27 October plus 0 to 4 hours; 02:30 appears twice,
    // first with DST and then without.
    if (CurrentZone() != kBerlin) GTEST_SKIP() << "needs Berlin's autumn change";
    const struct {
        int hours;
        int hour;
        bool dst;
    } kCases[] = {{0, 0, true}, {1, 1, true}, {2, 2, true}, {3, 2, false}, {4, 3, false}};
    for (const auto& c : kCases) {
        DateTime value(kLocal, 2024, 10, 27, 0, 30, 0, 0);
        value.AddHours(c.hours);
        ASSERT_TRUE(value.IsValid());
        EXPECT_EQ(value.Hour(), c.hour) << c.hours;
        EXPECT_EQ(value.Minute(), 30) << c.hours;
        EXPECT_EQ(value.IsDst(), c.dst) << c.hours;
    }
    // 01:30 CET plus 60 minutes lands past the skipped hour, at 03:30 CEST.
    DateTime spring(kLocal, 2024, 3, 31, 1, 30, 0, 0);
    spring.AddMinutes(60);
    EXPECT_EQ(spring.Hour(), 3);
    EXPECT_TRUE(spring.IsDst());
}

// 500 ms plus 1500 ms is 2000 ms, so two whole seconds are carried and 0 ms kept; the original
// value is unchanged.
TEST(DateTimeTest, PlusMillisecondsLeavesTheOriginal) {
    const DateTime original = AtUnixTime(kThursday, kUtc, 500);
    const DateTime later = original.PlusMilliseconds(1500);
    EXPECT_EQ(original.ToUnixTime(), kThursday);
    EXPECT_EQ(original.Milliseconds(), 500);
    EXPECT_EQ(later.ToUnixTime(), kThursday + 2);
    EXPECT_EQ(later.Milliseconds(), 0);
}

struct YearsCase {
    const char* name;
    Fields start;
    std::int64_t n;
    Fields expected;
};

// Years are calendar years: the same wall time, whatever the offset then.
TEST(DateTimeTest, AddYearsKeepsTheWallTime) {
    // 29 February plus one year has no 29 February, so the day normalises to 1 March; plus four
    // years keeps the leap day. A hundred years back crosses 1970.
    const YearsCase kCases[] = {
        {"next year", {2015, 12, 3, 10, 5, 7}, 1, {2016, 12, 3, 10, 5, 7}},
        {"a year back", {2015, 12, 3, 10, 5, 7}, -1, {2014, 12, 3, 10, 5, 7}},
        {"leap day to 1 March", {2024, 2, 29, 12, 0, 0}, 1, {2025, 3, 1, 12, 0, 0}},
        {"leap day to leap day", {2024, 2, 29, 12, 0, 0}, 4, {2028, 2, 29, 12, 0, 0}},
        {"before 1970", {2015, 7, 1, 12, 0, 0}, -100, {1915, 7, 1, 12, 0, 0}},
    };
    // Calendar steps keep the wall time in both kinds, so the same fields are expected for each.
    for (const DateTimeKind kind : {kLocal, kUtc}) {
        for (const YearsCase& c : kCases) {
            const Fields& s = c.start;
            DateTime value(kind, s.year, s.month, s.day, s.hour, s.minute, s.second, 45);
            value.AddYears(c.n);
            ASSERT_TRUE(value.IsValid()) << c.name;
            ExpectFields(value, c.expected, c.name);
            EXPECT_EQ(value.Milliseconds(), 45) << c.name;
            EXPECT_EQ(value.Kind(), kind) << c.name;
        }
    }
}

TEST(DateTimeTest, ArithmeticBeyondTheRangeMakesTheValueNotValid) {
    // 2^31, one past the largest 32-bit signed count.
    constexpr std::int64_t kBeyond32 = std::int64_t{INT32_MAX} + 1;
    const struct {
        const char* name;
        void (*step)(DateTime&);
    } kCases[] = {
        {"ms before 1970", [](DateTime& v) { v.AddMilliseconds(-kThursday * 1000 - 1); }},
        {"ms overflow", [](DateTime& v) { v.AddMilliseconds(INT64_MAX); }},
        {"ms underflow", [](DateTime& v) { v.AddMilliseconds(INT64_MIN); }},
        {"hours beyond 32 bits", [](DateTime& v) { v.AddHours(kBeyond32); }},
        {"hours below 32 bits", [](DateTime& v) { v.AddHours(-kBeyond32 - 1); }},
        {"years beyond 32 bits", [](DateTime& v) { v.AddYears(kBeyond32); }},
        {"years below 32 bits", [](DateTime& v) { v.AddYears(-kBeyond32 - 1); }},
        {"years past the year reader", [](DateTime& v) { v.AddYears(INT32_MAX); }},
        {"largest year count", [](DateTime& v) { v.AddYears(INT64_MAX); }},
        {"smallest year count", [](DateTime& v) { v.AddYears(INT64_MIN); }},
        {"largest hour count", [](DateTime& v) { v.AddHours(INT64_MAX); }},
        {"smallest hour count", [](DateTime& v) { v.AddHours(INT64_MIN); }},
    };
    // Every row starts from kThursday in both kinds; a rejected step leaves a value that reads 0
    // seconds and no DST.
    for (const auto& c : kCases) {
        for (const DateTimeKind kind : {kLocal, kUtc}) {
            DateTime value = AtUnixTime(kThursday, kind);
            c.step(value);
            EXPECT_FALSE(value.IsValid()) << c.name;
            EXPECT_EQ(value.ToUnixTime(), 0) << c.name;
            EXPECT_FALSE(value.IsDst()) << c.name;
        }
    }
    // The boundary itself is still representable.
    DateTime epoch = AtUnixTime(0, kUtc, 1);
    epoch.AddMilliseconds(-1);
    EXPECT_TRUE(epoch.IsValid());
    EXPECT_EQ(epoch.ToUnixTime(), 0);
    EXPECT_EQ(epoch.Milliseconds(), 0);
}

// Steps on a value that is not valid must not turn it into a valid one, even with counts that
// would be in range.
TEST(DateTimeTest, NotValidValuesStayNotValid) {
    for (const DateTimeKind kind : {kLocal, kUtc}) {
        DateTime value(kind);
        value.AddMilliseconds(1000);
        value.AddMinutes(1);
        value.AddHours(1);
        value.AddYears(2000);
        EXPECT_FALSE(value.IsValid());
        EXPECT_EQ(value.ToUnixTime(), 0);
    }
}

// Round trips UTC to local and back, over both autumn instants and 1969-01-01 (-31536000 s),
// keeping the instant, milliseconds and UTC fields.
TEST(DateTimeTest, ConversionKeepsTheInstant) {
    for (const std::int64_t seconds : {kThursday, kSpring0130Z, kAutumn0030Z, kAutumn0130Z,
                                       std::int64_t{-31536000}}) {
        const DateTime utc = AtUnixTime(seconds, kUtc, 123);
        const DateTime local = utc.ToLocal();
        const DateTime back = local.ToUtc();
        EXPECT_EQ(local.Kind(), kLocal);
        EXPECT_EQ(back.Kind(), kUtc);
        EXPECT_EQ(local.ToUnixTime(), seconds);
        EXPECT_EQ(back.ToUnixTime(), seconds);
        EXPECT_EQ(local.Milliseconds(), 123);
        EXPECT_EQ(back.Hour(), utc.Hour());
        EXPECT_EQ(back.Minute(), utc.Minute());
        EXPECT_EQ(utc.ToUtc().ToUnixTime(), seconds);
        EXPECT_EQ(local.ToLocal().Hour(), local.Hour());
    }
    // Converting a value that is not valid keeps it not valid but still sets the requested kind.
    EXPECT_FALSE(DateTime(kLocal).ToUtc().IsValid());
    EXPECT_EQ(DateTime(kLocal).ToUtc().Kind(), kUtc);
    EXPECT_FALSE(DateTime(kUtc).ToLocal().IsValid());
    EXPECT_EQ(DateTime(kUtc).ToLocal().Kind(), kLocal);
}

// DiffMs(a, b) is a minus b in milliseconds, whatever the kinds. In the later row, (kThursday +
// 300) × 1000 minus (kThursday × 1000 + 1) is 299999; a value that is not valid counts as 0, so 10
// s 7 ms gives 10007.
TEST(DateTimeTest, DiffMsCountsMillisecondsBetweenInstants) {
    // Year INT_MAX lies about 6.8e19 ms from the epoch, beyond the int64 range, so the difference
    // must clamp to INT64_MAX or INT64_MIN.
    const DateTime far_future(kUtc, INT_MAX, 1, 1, 0, 0, 0, 0);
    const DateTime epoch = AtUnixTime(0, kUtc);
    ASSERT_TRUE(far_future.IsValid());
    const struct {
        const char* name;
        DateTime a;
        DateTime b;
        std::int64_t expected;
    } kCases[] = {
        {"same", AtUnixTime(kThursday, kUtc, 5), AtUnixTime(kThursday, kLocal, 5), 0},
        {"later", AtUnixTime(kThursday + 300, kLocal, 0), AtUnixTime(kThursday, kUtc, 1), 299999},
        {"earlier", AtUnixTime(kThursday, kUtc, 1), AtUnixTime(kThursday + 300, kUtc, 0), -299999},
        {"over the autumn change", AtUnixTime(kAutumn0130Z, kLocal),
         AtUnixTime(kAutumn0030Z, kLocal), 3600000},
        {"not valid counts as 0 seconds", AtUnixTime(10, kUtc, 7), DateTime(), 10007},
        {"saturates high", far_future, epoch, INT64_MAX},
        {"saturates low", epoch, far_future, INT64_MIN},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(DateTime::DiffMs(c.a, c.b), c.expected) << c.name;
    }
}

// The seconds of the same clock the values are read from: time() reads a
// coarser clock that may lag behind it at a second's boundary.
std::int64_t WallClockSeconds() {
    timeval now;
    gettimeofday(&now, nullptr);
    return now.tv_sec;
}

TEST(DateTimeTest, NowIsTheCurrentInstant) {
    // The reads are bracketed by the same clock in whole seconds, so both values must fall between
    // before and after inclusive.
    const std::int64_t before = WallClockSeconds();
    const DateTime local = DateTime::NowLocal();
    const DateTime utc = DateTime::NowUtc();
    const std::int64_t after = WallClockSeconds();
    for (const DateTime& now : {local, utc}) {
        ASSERT_TRUE(now.IsValid());
        EXPECT_GE(now.ToUnixTime(), before);
        EXPECT_LE(now.ToUnixTime(), after);
        EXPECT_GE(now.Milliseconds(), 0);
        EXPECT_LE(now.Milliseconds(), 999);
    }
    EXPECT_EQ(local.Kind(), kLocal);
    EXPECT_EQ(utc.Kind(), kUtc);
    // NowUtc is read after NowLocal, so its instant cannot be earlier.
    EXPECT_GE(DateTime::DiffMs(utc, local), 0);
    // The fields of NowUtc must match a value built from its own seconds.
    const DateTime utc_fields = AtUnixTime(utc.ToUnixTime(), kUtc);
    EXPECT_EQ(utc.Hour(), utc_fields.Hour());
    EXPECT_EQ(utc.Day(), utc_fields.Day());
}

}  // namespace
}  // namespace Common
