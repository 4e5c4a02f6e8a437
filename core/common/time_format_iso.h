#ifndef CORE_COMMON_TIME_FORMAT_ISO_H
#define CORE_COMMON_TIME_FORMAT_ISO_H

#include <cstdint>

#include "core/common/time_format.h"

namespace Common {

// ISO 8601: "2015-12-03T10:05:07.045+01:00" and its parts. Writes the
// extended form; reads the extended and the basic form ("20151203T100507Z").
class TimeFormatISO final : public TimeFormat {
public:
    // part: which part the text holds.
    static constexpr std::uint32_t kDate = 0;
    static constexpr std::uint32_t kTime = 1;
    static constexpr std::uint32_t kDateAndTime = 2;
    // zone: kNoZone writes no zone; any other value writes "Z" or the offset.
    static constexpr std::uint32_t kNoZone = 1;
    static constexpr std::uint32_t kWithZone = 0;

    // part is kDate, kTime or kDateAndTime (any larger value reads as
    // kDateAndTime); milliseconds other than 0 writes the milliseconds.
    TimeFormatISO(std::uint32_t part, std::uint32_t zone, std::uint32_t milliseconds) noexcept
        : part_(part), zone_(zone), milliseconds_(milliseconds) {}

    // A value that is not valid writes nothing. Local values carry their
    // offset from UTC, UTC values "Z".
    std::size_t Format(const DateTime& value, std::u16string& out) const override;
    // A date alone becomes midnight in the value's kind; a time alone takes
    // the value's date, or today's when the value has never held one. A time
    // without zone is local time, one with "Z" or an offset is converted to
    // local time. In the date-and-time form a bad time leaves the date in
    // the value; any other failure leaves the value as it was.
    std::int32_t Parse(const std::u16string& text, DateTime& value) const override;

private:
    std::uint32_t part_;
    std::uint32_t zone_;
    std::uint32_t milliseconds_;
};

}  // namespace Common

#endif
