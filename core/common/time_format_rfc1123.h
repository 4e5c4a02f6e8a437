#ifndef CORE_COMMON_TIME_FORMAT_RFC1123_H
#define CORE_COMMON_TIME_FORMAT_RFC1123_H

#include "core/common/time_format.h"

namespace Common {

// The HTTP date: "Thu, 03 Dec 2015 10:05:07 GMT".
class TimeFormatRFC1123 final : public TimeFormat {
public:
    TimeFormatRFC1123() noexcept = default;

    // Writes the instant in UTC; a value that is not valid writes nothing.
    std::size_t Format(const DateTime& value, std::u16string& out) const override;
    // Reads "[Day,] DD Mon YYYY hh:mm:ss zone" with a numeric zone ("+0100")
    // or a named one ("GMT", "EST", military letters); two-digit years are
    // 1969-2068. Milliseconds are 0. On failure the value is left as it was.
    std::int32_t Parse(const std::u16string& text, DateTime& value) const override;
};

}  // namespace Common

#endif
