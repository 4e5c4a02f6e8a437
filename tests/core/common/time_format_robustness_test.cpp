#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "core/common/date_time.h"
#include "core/common/time_format_iso.h"
#include "core/common/time_format_rfc1123.h"

namespace Common {
namespace {

// Characters the forms give meaning to, plus a few they do not, so that
// mutations of good texts hit every branch of the readers.
constexpr char16_t kAlphabet[] = u"0123456789:-+.,TZ GMTESTDecThuMon\t\0\u0130\uFFFF";
constexpr std::size_t kAlphabetSize = sizeof(kAlphabet) / sizeof(kAlphabet[0]) - 1;

// Good texts cut, extended and mutated at random (fixed seed, so a failure
// repeats): whatever arrives, the readers answer 0 or -1, never read outside
// the text (the sanitizer build checks that), and succeed only with a valid
// value.
TEST(TimeFormatRobustnessTest, MutatedTextsAreAnsweredSafely) {
    const TimeFormatISO iso_forms[] = {
        TimeFormatISO(TimeFormatISO::kDate, TimeFormatISO::kWithZone, 1),
        TimeFormatISO(TimeFormatISO::kTime, TimeFormatISO::kWithZone, 1),
        TimeFormatISO(TimeFormatISO::kDateAndTime, TimeFormatISO::kWithZone, 1),
    };
    const TimeFormatRFC1123 rfc1123;
    // A date alone keeps the value's kind; a text with a time yields local time.
    const struct {
        const TimeFormat* format;
        DateTimeKind result_kind;
    } kForms[] = {
        {&iso_forms[0], DateTimeKind::Utc},
        {&iso_forms[1], DateTimeKind::Local},
        {&iso_forms[2], DateTimeKind::Local},
        {&rfc1123, DateTimeKind::Local},
    };
    const std::u16string kSeeds[] = {
        u"2015-12-03T10:05:07.045+01:00",
        u"20151203T100507.5-0130",
        u"10:05:07Z",
        u"151203",
        u"Thu, 03 Dec 2015 10:05:07 GMT",
        u"03 Dec 15 10:05:07 +0100",
    };
    std::mt19937 random(20151203);
    auto pick = [&random](std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
    };
    for (int round = 0; round < 20000; ++round) {
        std::u16string text = kSeeds[pick(std::size(kSeeds))];
        const std::size_t edits = 1 + pick(4);
        for (std::size_t e = 0; e < edits; ++e) {
            const std::size_t at = pick(text.size() + 1);
            const char16_t unit = kAlphabet[pick(kAlphabetSize)];
            switch (pick(3)) {
                case 0: text.insert(at, 1, unit); break;
                case 1: if (at < text.size()) text[at] = unit; break;
                default: text.resize(at); break;
            }
        }
        for (const auto& form : kForms) {
            DateTime value(DateTimeKind::Utc, 2001, 2, 3, 4, 5, 6, 7);
            const std::int32_t result = form.format->Parse(text, value);
            ASSERT_TRUE(result == 0 || result == -1);
            if (result == 0) {
                EXPECT_TRUE(value.IsValid());
                EXPECT_EQ(value.Kind(), form.result_kind);
            }
        }
    }
}

}  // namespace
}  // namespace Common
