/*
 * Reads and writes the ISO 8601 forms of a DateTime. Parse splits the text by the part option,
 * ParseDate and ParseTime fill the plain IsoDate and IsoTime records without touching the value,
 * and ApplyDate and ApplyTime then build DateTimes from those records, so a syntax error leaves
 * the value alone. Format goes the other way: it appends the date and time as ASCII with snprintf
 * and widens the bytes to UTF-16 at the end. OffsetMinutes finds the zone to write by comparing a
 * value's fields, read as UTC, with its real instant.
 */
#include "core/common/time_format_iso.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/common/date_time.h"
#include "core/common/time_format_text.h"

namespace Common {

namespace {

// Two-digit years below this lie in the 2000s, the others in the 1900s.
constexpr int kFirstYearOf1900s = 69;

// Date fields as read, before any range check; year already holds all four digits.
struct IsoDate {
    int year;
    int month;
    int day;
};

enum class IsoZone { None, Utc, Offset };

// Clock fields as read; milliseconds is always scaled to three digits, and the offset fields
// matter only when zone is Offset.
struct IsoTime {
    int hour;
    int minute;
    int second;
    int milliseconds;
    IsoZone zone;
    bool offset_east;  // '+': the fields are ahead of UTC
    int offset_hours;
    int offset_minutes;
};

bool IsDigit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }

int DigitValue(char16_t unit) { return unit - u'0'; }

// The two-digit number at text[at]; false when the text ends first or a
// character is no digit.
bool ReadTwoDigits(const std::u16string& text, std::size_t at, int& value) {
    // The bounds test comes first, so text[at + 1] is never read past the end.
    if (at + 2 > text.size() || !IsDigit(text[at]) || !IsDigit(text[at + 1])) return false;
    value = DigitValue(text[at]) * 10 + DigitValue(text[at + 1]);
    return true;
}

// "YYYY-MM-DD", "YYYYMMDD" or "YYMMDD" (with or without dashes); fields are
// not range-checked, normalising takes care of them.
bool ParseDate(const std::u16string& text, IsoDate& date) {
    const std::size_t size = text.size();
    if (size != 6 && size != 8 && size != 10) return false;
    if (size == 10 && (text[4] != u'-' || text[7] != u'-')) return false;
    std::u16string digits;
    for (char16_t unit : text) {
        if (unit == u'-') continue;
        if (!IsDigit(unit)) return false;
        digits.push_back(unit);
    }
    // Eight digits carry the century in front, so "20151203" gives century 20 and year 15, which
    // is 2015; six digits go through the two-digit rule below, so "691203" gives 1969 and "681203"
    // gives 2068.
    int century = 0;
    int year = 0;
    std::size_t at = 0;
    if (digits.size() == 8) {
        ReadTwoDigits(digits, 0, century);
        at = 2;
    } else if (digits.size() != 6) {
        return false;
    }
    ReadTwoDigits(digits, at, year);
    ReadTwoDigits(digits, at + 2, date.month);
    ReadTwoDigits(digits, at + 4, date.day);
    if (digits.size() == 8) {
        date.year = century * 100 + year;
    } else {
        date.year = (year < kFirstYearOf1900s ? 2000 : 1900) + year;
    }
    return true;
}

// "hh:mm:ss" or "hhmmss", then an optional fraction, then an optional zone:
// "Z" ending the text, or a signed "hh:mm" (extended time) or "hhmm" (basic
// time) after which anything is ignored.
bool ParseTime(const std::u16string& text, IsoTime& time) {
    // A colon at index 2 selects the extended layout, which then needs eight characters and a
    // colon at 5; otherwise six bare digits are read.
    const bool extended = text.size() > 2 && text[2] == u':';
    std::size_t at = 0;
    if (extended) {
        if (text.size() < 8 || text[5] != u':' || !ReadTwoDigits(text, 0, time.hour) ||
            !ReadTwoDigits(text, 3, time.minute) || !ReadTwoDigits(text, 6, time.second)) {
            return false;
        }
        at = 8;
    } else {
        if (!ReadTwoDigits(text, 0, time.hour) || !ReadTwoDigits(text, 2, time.minute) ||
            !ReadTwoDigits(text, 4, time.second)) {
            return false;
        }
        at = 6;
    }

    time.milliseconds = 0;
    if (at < text.size() && text[at] == u'.') {
        ++at;
        // Only the first three fraction digits count, later ones are skipped, and short fractions
        // are scaled up: ".5" gives 500 and ".04567" gives 45.
        int kept = 0;
        const std::size_t first_digit = at;
        for (; at < text.size() && IsDigit(text[at]); ++at) {
            if (kept < 3) {
                time.milliseconds = time.milliseconds * 10 + DigitValue(text[at]);
                ++kept;
            }
        }
        // A dot with no digit after it fails.
        if (at == first_digit) return false;
        for (; kept < 3; ++kept) time.milliseconds *= 10;
    }

    time.zone = IsoZone::None;
    if (at == text.size()) return true;
    if (text[at] == u'Z') {
        time.zone = IsoZone::Utc;
        // Anything after 'Z' fails.
        return at + 1 == text.size();
    }
    if (text[at] != u'+' && text[at] != u'-') return false;
    time.zone = IsoZone::Offset;
    time.offset_east = text[at] == u'+';
    ++at;
    if (!ReadTwoDigits(text, at, time.offset_hours)) return false;
    at += 2;
    // The offset follows the time's own layout, "+01:00" after an extended time and "+0100" after
    // a basic one; characters after the offset minutes are not read.
    if (extended) {
        if (at >= text.size() || text[at] != u':') return false;
        ++at;
    }
    return ReadTwoDigits(text, at, time.offset_minutes);
}

std::int32_t ApplyDate(const IsoDate& date, DateTime& value) {
    // The value keeps its kind; an invalid result returns -1 and the value stays as it was.
    DateTime midnight(value.Kind(), date.year, date.month, date.day, 0, 0, 0, 0);
    if (!midnight.IsValid()) return -1;
    value = midnight;
    return 0;
}

// A value that was never given a date still has the all-zero fields of its
// constructor, which no normalised value has (day 0).
bool HoldsNoDate(const DateTime& value) {
    return value.Day() == 0 && value.Month() == 1 && value.Year() == 1900;
}

std::int32_t ApplyTime(const IsoTime& time, DateTime& value) {
    const bool zoned = time.zone != IsoZone::None;
    DateTime day = value;
    // Only a value without a date borrows today's date: in UTC for a zoned time, because the
    // fields are built as UTC next, and in local time otherwise.
    if (HoldsNoDate(value)) day = zoned ? DateTime::NowUtc() : DateTime::NowLocal();
    DateTime result(zoned ? DateTimeKind::Utc : DateTimeKind::Local, day.Year(), day.Month(),
                    day.Day(), time.hour, time.minute, time.second, time.milliseconds);
    if (time.zone == IsoZone::Offset) {
        // The offset is undone to reach UTC, so "10:00+01:30" becomes 08:30 UTC before it is
        // converted to local time.
        const int sign = time.offset_east ? -1 : 1;
        result.AddMinutes(sign * time.offset_minutes);
        result.AddHours(sign * time.offset_hours);
    }
    if (zoned) result = result.ToLocal();
    if (!result.IsValid()) return -1;
    value = result;
    return 0;
}

// Minutes the value's own fields lie ahead of UTC.
long OffsetMinutes(const DateTime& value) {
    if (value.Kind() == DateTimeKind::Utc) return 0;
    // Reading local fields as if they were UTC shifts the instant by the offset: a value showing
    // 10:00 at UTC+01:00 reads as 10:00 UTC, which is 3600 after its real instant, giving +60.
    const DateTime fields_as_utc(DateTimeKind::Utc, value.Year(), value.Month(), value.Day(),
                                 value.Hour(), value.Minute(), value.Second(), 0);
    if (!fields_as_utc.IsValid()) return 0;
    return static_cast<long>((fields_as_utc.ToUnixTime() - value.ToUnixTime()) / 60);
}

void AppendDate(const DateTime& value, std::string& text) {
    char buffer[48];
    std::snprintf(buffer, sizeof(buffer), "%4d-%02d-%02d", value.Year(), value.Month(),
                  value.Day());
    text += buffer;
}

void AppendTime(const DateTime& value, bool milliseconds, bool zone, std::string& text) {
    char buffer[48];
    std::snprintf(buffer, sizeof(buffer), "%02d:%02d:%02d", value.Hour(), value.Minute(),
                  value.Second());
    text += buffer;
    if (milliseconds) {
        std::snprintf(buffer, sizeof(buffer), ".%03d", value.Milliseconds());
        text += buffer;
    }
    if (!zone) return;
    const long offset = OffsetMinutes(value);
    // A zero offset, UTC values included, writes "Z"; otherwise, for example, -330 writes
    // "-05:30".
    if (offset == 0) {
        text += 'Z';
        return;
    }
    const long magnitude = std::labs(offset);
    std::snprintf(buffer, sizeof(buffer), "%c%02ld:%02ld", offset > 0 ? '+' : '-', magnitude / 60,
                  magnitude % 60);
    text += buffer;
}

}  // namespace

std::size_t TimeFormatISO::Format(const DateTime& value, std::u16string& out) const {
    out.clear();
    if (!value.IsValid()) return 0;
    std::string text;
    // A part above kDateAndTime fails both tests and writes the full form, as kDateAndTime does.
    if (part_ != kTime) AppendDate(value, text);
    if (part_ != kDate && part_ != kTime) text += 'T';
    if (part_ != kDate) AppendTime(value, milliseconds_ != 0, zone_ != kNoZone, text);
    out = time_format_internal::WidenBytes(text);
    return out.size();
}

std::int32_t TimeFormatISO::Parse(const std::u16string& text, DateTime& value) const {
    IsoDate date{};
    IsoTime time{};
    if (part_ == kDate) return ParseDate(text, date) ? ApplyDate(date, value) : -1;
    if (part_ == kTime) return ParseTime(text, time) ? ApplyTime(time, value) : -1;

    // The separator may be 'T' or a space and must end an 8- or 10-character date; when neither is
    // found, npos fails this test too.
    std::size_t split = text.find(u'T');
    if (split == std::u16string::npos) split = text.find(u' ');
    if (split != 8 && split != 10) return -1;
    // Extended date with extended time, or basic with basic.
    const bool has_colon = text.find(u':') != std::u16string::npos;
    const bool has_dash = text.find(u'-') != std::u16string::npos;
    if (has_colon != has_dash) return -1;
    // The date is applied before the time is parsed, so ApplyTime finds a date in the value and
    // never uses today's.
    if (!ParseDate(text.substr(0, split), date) || ApplyDate(date, value) != 0) return -1;
    return ParseTime(text.substr(split + 1), time) ? ApplyTime(time, value) : -1;
}

}  // namespace Common
