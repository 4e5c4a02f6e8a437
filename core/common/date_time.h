#ifndef CORE_COMMON_DATE_TIME_H
#define CORE_COMMON_DATE_TIME_H

#include <cstdint>
#include <ctime>

namespace Common {

// Whether the broken-down fields of a DateTime are local time or UTC.
enum class DateTimeKind : std::uint32_t {
    Local = 1,
    Utc = 2,
};

// A calendar value: broken-down fields, seconds since 1970 (UTC),
// milliseconds (0 to 999) and the kind of the fields. Once valid, the fields
// always describe the seconds in the value's own kind. Every field change
// normalises: out-of-range fields carry over (month 13 is January of the
// next year) and a value that cannot be represented becomes not valid.
// Local fields are read through the C library's zone (TZ); a wall time that
// a daylight-saving change skips or repeats is resolved as mktime resolves it.
// A value is not thread-safe; the functions read no shared state but the zone.
class DateTime {
public:
    // Local and not valid.
    DateTime() noexcept;
    // Of that kind and not valid.
    explicit DateTime(DateTimeKind kind) noexcept;
    // The given fields (month 1-12, full year), normalised. Milliseconds out
    // of 0-999 carry into the seconds like any other field.
    DateTime(DateTimeKind kind, int year, int month, int day, int hour, int minute, int second,
             int milliseconds) noexcept;

    bool IsValid() const noexcept { return valid_; }
    DateTimeKind Kind() const noexcept { return kind_; }

    // The fields as stored; meaningful only while the value is valid.
    int Milliseconds() const noexcept { return static_cast<int>(milliseconds_); }
    int Second() const noexcept { return fields_.tm_sec; }
    int Minute() const noexcept { return fields_.tm_min; }
    int Hour() const noexcept { return fields_.tm_hour; }
    int Day() const noexcept { return fields_.tm_mday; }
    int DayOfWeek() const noexcept { return fields_.tm_wday; }  // 0 is Sunday
    int Month() const noexcept { return fields_.tm_mon + 1; }   // 1-12
    int Year() const noexcept { return fields_.tm_year + 1900; }

    // Seconds since 1970 (UTC); 0 when not valid.
    std::int64_t ToUnixTime() const noexcept { return valid_ ? seconds_ : 0; }
    // Whether daylight saving is in force in the local zone at this instant;
    // false when not valid.
    bool IsDst() const noexcept;

    // The additions below leave a value that is not valid as it is, and make
    // the value not valid when the result cannot be represented.
    // Moves the instant by n milliseconds; an instant before 1970 is not valid.
    void AddMilliseconds(std::int64_t n) noexcept;
    DateTime PlusMilliseconds(std::int64_t n) const noexcept;
    // Moves the instant by n minutes or n hours of elapsed time, so a local
    // value that crosses a daylight-saving change shows the shifted wall time.
    // An hour count outside the 32-bit range makes the value not valid.
    void AddMinutes(std::int32_t n) noexcept;
    void AddHours(std::int64_t n) noexcept;
    // Calendar years: the same wall time n years on (29 February moves to
    // 1 March). An n outside the 32-bit range makes the value not valid.
    void AddYears(std::int64_t n) noexcept;

    // The same instant with fields of the other kind, milliseconds kept; a
    // copy when the value is already of that kind. A value that is not valid
    // or cannot be converted gives a not-valid value of the requested kind.
    DateTime ToLocal() const noexcept;
    DateTime ToUtc() const noexcept;

    // a - b in milliseconds (a not-valid value counts as 0 seconds); saturates
    // at the limits of the 64-bit range.
    static std::int64_t DiffMs(const DateTime& a, const DateTime& b) noexcept;

    // The current time to the millisecond; not valid when the clock cannot be
    // converted.
    static DateTime NowLocal() noexcept;
    static DateTime NowUtc() noexcept;

private:
    static DateTime Now(DateTimeKind kind) noexcept;
    DateTime ConvertedTo(DateTimeKind kind) const noexcept;
    // Recomputes the seconds from the fields, then the fields from the seconds.
    void Normalise() noexcept;
    // Sets the instant and recomputes the fields; not valid when that fails.
    void SetInstant(std::int64_t seconds, std::int64_t milliseconds) noexcept;
    void MarkNotValid() noexcept;

    std::tm fields_;
    std::int64_t seconds_;
    std::int64_t milliseconds_;
    DateTimeKind kind_;
    bool valid_;
};

}  // namespace Common

#endif
