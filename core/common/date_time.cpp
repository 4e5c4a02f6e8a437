#include "core/common/date_time.h"

#include <sys/time.h>

#include <climits>
#include <limits>

namespace Common {

namespace {

constexpr std::int64_t kMsPerSecond = 1000;
constexpr std::int64_t kSecondsPerMinute = 60;
constexpr std::int64_t kSecondsPerHour = 3600;
// The largest tm_year whose full year still fits an int.
constexpr int kLargestTmYear = INT_MAX - 1900;

bool FitsInt32(std::int64_t n) {
    return n >= std::numeric_limits<std::int32_t>::min() &&
           n <= std::numeric_limits<std::int32_t>::max();
}

bool FitsInt(std::int64_t n) { return n >= INT_MIN && n <= INT_MAX; }

// Division that rounds towards minus infinity, so the remainder is never
// negative.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t quotient = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --quotient;
    return quotient;
}

// Broken-down fields of an instant in the given kind; false when the C
// library cannot convert it or its year would not fit the year reader.
bool BreakDown(std::int64_t seconds, DateTimeKind kind, std::tm& out) {
    const std::time_t instant = static_cast<std::time_t>(seconds);
    const std::tm* converted =
        kind == DateTimeKind::Utc ? gmtime_r(&instant, &out) : localtime_r(&instant, &out);
    return converted != nullptr && out.tm_year <= kLargestTmYear;
}

}  // namespace

DateTime::DateTime() noexcept : DateTime(DateTimeKind::Local) {}

DateTime::DateTime(DateTimeKind kind) noexcept
    : fields_{}, seconds_(0), milliseconds_(0), kind_(kind), valid_(false) {}

DateTime::DateTime(DateTimeKind kind, int year, int month, int day, int hour, int minute,
                   int second, int milliseconds) noexcept
    : DateTime(kind) {
    const std::int64_t carried_seconds = FloorDiv(milliseconds, kMsPerSecond);
    const std::int64_t tm_year = std::int64_t{year} - 1900;
    const std::int64_t tm_mon = std::int64_t{month} - 1;
    const std::int64_t tm_sec = std::int64_t{second} + carried_seconds;
    if (!FitsInt(tm_year) || !FitsInt(tm_mon) || !FitsInt(tm_sec)) return;
    fields_.tm_year = static_cast<int>(tm_year);
    fields_.tm_mon = static_cast<int>(tm_mon);
    fields_.tm_mday = day;
    fields_.tm_hour = hour;
    fields_.tm_min = minute;
    fields_.tm_sec = static_cast<int>(tm_sec);
    milliseconds_ = milliseconds - carried_seconds * kMsPerSecond;
    Normalise();
}

bool DateTime::IsDst() const noexcept {
    if (!valid_) return false;
    std::tm local{};
    return BreakDown(seconds_, DateTimeKind::Local, local) && local.tm_isdst > 0;
}

void DateTime::AddMilliseconds(std::int64_t n) noexcept {
    if (!valid_) return;
    std::int64_t total = 0;
    if (__builtin_mul_overflow(seconds_, kMsPerSecond, &total) ||
        __builtin_add_overflow(total, milliseconds_, &total) ||
        __builtin_add_overflow(total, n, &total) || total < 0) {
        MarkNotValid();
        return;
    }
    SetInstant(total / kMsPerSecond, total % kMsPerSecond);
}

DateTime DateTime::PlusMilliseconds(std::int64_t n) const noexcept {
    DateTime copy = *this;
    copy.AddMilliseconds(n);
    return copy;
}

// Minutes and hours move the instant itself rather than the wall-clock
// fields: re-reading shifted local fields through mktime lands an hour off
// whenever they fall into the hour a daylight-saving change skips or repeats.
void DateTime::AddMinutes(std::int32_t n) noexcept {
    if (!valid_) return;
    std::int64_t seconds = 0;
    if (__builtin_add_overflow(seconds_, n * kSecondsPerMinute, &seconds)) {
        MarkNotValid();
        return;
    }
    SetInstant(seconds, milliseconds_);
}

void DateTime::AddHours(std::int64_t n) noexcept {
    if (!valid_) return;
    std::int64_t seconds = 0;
    if (!FitsInt32(n) || __builtin_add_overflow(seconds_, n * kSecondsPerHour, &seconds)) {
        MarkNotValid();
        return;
    }
    SetInstant(seconds, milliseconds_);
}

void DateTime::AddYears(std::int64_t n) noexcept {
    if (!valid_) return;
    // The range first: only an i32 count can be added to the field without
    // overflow.
    if (!FitsInt32(n)) {
        MarkNotValid();
        return;
    }
    const std::int64_t tm_year = fields_.tm_year + n;
    if (tm_year > kLargestTmYear || tm_year < INT_MIN) {
        MarkNotValid();
        return;
    }
    fields_.tm_year = static_cast<int>(tm_year);
    Normalise();
}

DateTime DateTime::ToLocal() const noexcept { return ConvertedTo(DateTimeKind::Local); }

DateTime DateTime::ToUtc() const noexcept { return ConvertedTo(DateTimeKind::Utc); }

DateTime DateTime::ConvertedTo(DateTimeKind kind) const noexcept {
    if (kind == kind_) return *this;
    DateTime converted(kind);
    if (valid_) converted.SetInstant(seconds_, milliseconds_);
    return converted;
}

std::int64_t DateTime::DiffMs(const DateTime& a, const DateTime& b) noexcept {
    const std::int64_t a_seconds = a.ToUnixTime();
    const std::int64_t b_seconds = b.ToUnixTime();
    constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kLeast = std::numeric_limits<std::int64_t>::min();
    const std::int64_t saturated = a_seconds >= b_seconds ? kMost : kLeast;
    std::int64_t diff = 0;
    if (__builtin_sub_overflow(a_seconds, b_seconds, &diff) ||
        __builtin_mul_overflow(diff, kMsPerSecond, &diff) ||
        __builtin_add_overflow(diff, a.milliseconds_ - b.milliseconds_, &diff)) {
        return saturated;
    }
    return diff;
}

DateTime DateTime::NowLocal() noexcept { return Now(DateTimeKind::Local); }

DateTime DateTime::NowUtc() noexcept { return Now(DateTimeKind::Utc); }

DateTime DateTime::Now(DateTimeKind kind) noexcept {
    DateTime now(kind);
    timeval clock{};
    if (gettimeofday(&clock, nullptr) == 0) {
        now.SetInstant(clock.tv_sec, clock.tv_usec / 1000);
    } else {
        now.SetInstant(std::time(nullptr), 0);
    }
    return now;
}

void DateTime::Normalise() noexcept {
    std::tm fields = fields_;
    fields.tm_isdst = -1;
    // mktime and timegm answer -1 both for failure and for the last second
    // of 1969; only success writes the day of the week back.
    fields.tm_wday = -1;
    // UTC fields go through timegm: mktime reads them as local time, and
    // undoing the zone offset afterwards is an hour off around a
    // daylight-saving change.
    const std::time_t seconds = kind_ == DateTimeKind::Utc ? timegm(&fields) : mktime(&fields);
    if (fields.tm_wday < 0) {
        MarkNotValid();
        return;
    }
    SetInstant(seconds, milliseconds_);
}

void DateTime::SetInstant(std::int64_t seconds, std::int64_t milliseconds) noexcept {
    std::tm fields{};
    if (!BreakDown(seconds, kind_, fields)) {
        MarkNotValid();
        return;
    }
    fields_ = fields;
    seconds_ = seconds;
    milliseconds_ = milliseconds;
    valid_ = true;
}

void DateTime::MarkNotValid() noexcept {
    seconds_ = 0;
    valid_ = false;
}

}  // namespace Common
