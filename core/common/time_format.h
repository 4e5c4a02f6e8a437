#ifndef CORE_COMMON_TIME_FORMAT_H
#define CORE_COMMON_TIME_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace Common {

class DateTime;

// One text form of a DateTime, written and read. Implementations hold only
// their options, so one object may serve several threads at once.
class TimeFormat {
public:
    virtual ~TimeFormat() = default;

    // Replaces out with the text of the value; returns the number of UTF-16
    // units written.
    virtual std::size_t Format(const DateTime& value, std::u16string& out) const = 0;
    // Reads text into value; 0 on success, -1 when the text does not have the
    // form. A text that holds a time yields local time. Any text is safe to
    // pass.
    virtual std::int32_t Parse(const std::u16string& text, DateTime& value) const = 0;
};

}  // namespace Common

#endif
