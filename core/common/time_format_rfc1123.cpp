#include "core/common/time_format_rfc1123.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common/date_time.h"
#include "core/common/text_conversion.h"
#include "core/common/time_format_text.h"

namespace Common {

namespace {

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::size_t kNameLength = 3;

// Two-digit years below this lie in the 2000s, the others in the 1900s.
constexpr int kFirstYearOf1900s = 69;

struct NamedZone {
    const char* name;
    int correction_minutes;  // added to the fields to reach UTC
};

constexpr NamedZone kNamedZones[] = {
    {"UTC", 0},   {"GMT", 0},   {"EST", 300}, {"EDT", 240}, {"CST", 360},
    {"CDT", 300}, {"MST", 420}, {"MDT", 360}, {"PST", 480}, {"PDT", 420},
    {"A", 60},    {"Z", 0},     {"M", 720},   {"N", -60},   {"Y", -720},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool StartsWithDayName(const std::string& piece) {
    for (const char* name : kDayNames) {
        if (piece.compare(0, kNameLength, name) == 0) return true;
    }
    return false;
}

// Month 1-12 from the first three characters of the piece; 0 for none.
int MonthFromName(const std::string& piece) {
    if (piece.size() < kNameLength) return 0;
    for (int month = 0; month < 12; ++month) {
        if (piece.compare(0, kNameLength, kMonthNames[month]) == 0) return month + 1;
    }
    return 0;
}

// A decimal number as strtoul reads it (what follows the digits is
// ignored); 0, an overflow or a value above INT_MAX fails.
bool ReadPositive(const std::string& piece, int& value) {
    errno = 0;
    char* end = nullptr;
    const unsigned long number = std::strtoul(piece.c_str(), &end, 10);
    if (errno == ERANGE || number == 0 || number > INT_MAX) return false;
    value = static_cast<int>(number);
    return true;
}

// The next number of a clock "h:m:s"; at least one digit, at most limit.
bool ReadClockField(const char*& cursor, unsigned long limit, int& value) {
    errno = 0;
    char* end = nullptr;
    const unsigned long number = std::strtoul(cursor, &end, 10);
    if (end == cursor || errno == ERANGE || number > limit) return false;
    value = static_cast<int>(number);
    cursor = end;
    return true;
}

bool ReadClock(const std::string& piece, int& hour, int& minute, int& second) {
    const char* cursor = piece.c_str();
    return ReadClockField(cursor, 23, hour) && *cursor++ == ':' &&
           ReadClockField(cursor, 59, minute) && *cursor++ == ':' &&
           ReadClockField(cursor, 59, second);
}

// Minutes to add to the fields to reach UTC: "+hhmm" and "-hhmm" (what
// follows is ignored), or a zone name; an empty piece is UTC.
bool ReadZone(const std::string& piece, int& correction_minutes) {
    if (piece.empty()) {
        correction_minutes = 0;
        return true;
    }
    const char lead = piece[0];
    if (lead == '+' || lead == '-' || IsDigit(lead)) {
        const std::size_t at = IsDigit(lead) ? 0 : 1;
        if (piece.size() < at + 4) return false;
        for (std::size_t i = at; i < at + 4; ++i) {
            if (!IsDigit(piece[i])) return false;
        }
        const int hours = (piece[at] - '0') * 10 + (piece[at + 1] - '0');
        const int minutes = (piece[at + 2] - '0') * 10 + (piece[at + 3] - '0');
        const int offset = hours * 60 + minutes;
        // Only '+' makes the correction negative: an offset without sign
        // corrects like '-'.
        correction_minutes = lead == '+' ? -offset : offset;
        return true;
    }
    for (const NamedZone& zone : kNamedZones) {
        if (piece == zone.name) {
            correction_minutes = zone.correction_minutes;
            return true;
        }
    }
    return false;
}

}  // namespace

std::size_t TimeFormatRFC1123::Format(const DateTime& value, std::u16string& out) const {
    out.clear();
    const DateTime utc = value.ToUtc();
    if (!utc.IsValid()) return 0;
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%s, %02d %s %d %02d:%02d:%02d GMT",
                  kDayNames[utc.DayOfWeek()], utc.Day(), kMonthNames[utc.Month() - 1], utc.Year(),
                  utc.Hour(), utc.Minute(), utc.Second());
    out = time_format_internal::WidenBytes(buffer);
    return out.size();
}

std::int32_t TimeFormatRFC1123::Parse(const std::u16string& text, DateTime& value) const {
    std::vector<std::string> pieces;
    SplitString(time_format_internal::NarrowLatin1(text), ' ', pieces);
    std::size_t next = 0;
    if (pieces[0].find(',') != std::string::npos) {
        if (!StartsWithDayName(pieces[0])) return -1;
        ++next;
    }
    // Day, month, year, clock and zone, and nothing after the zone.
    if (pieces.size() != next + 5) return -1;
    int day = 0;
    int year = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int correction_minutes = 0;
    if (!ReadPositive(pieces[next], day)) return -1;
    const int month = MonthFromName(pieces[next + 1]);
    if (month == 0 || !ReadPositive(pieces[next + 2], year)) return -1;
    if (year <= 99) year += year < kFirstYearOf1900s ? 2000 : 1900;
    if (!ReadClock(pieces[next + 3], hour, minute, second) ||
        !ReadZone(pieces[next + 4], correction_minutes)) {
        return -1;
    }
    DateTime result(DateTimeKind::Utc, year, month, day, hour, minute, second, 0);
    result.AddMinutes(correction_minutes);
    result = result.ToLocal();
    if (!result.IsValid()) return -1;
    value = result;
    return 0;
}

}  // namespace Common
