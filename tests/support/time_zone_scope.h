#ifndef TESTS_SUPPORT_TIME_ZONE_SCOPE_H
#define TESTS_SUPPORT_TIME_ZONE_SCOPE_H

// The C library's local zone set to a chosen TZ for one scope and put back
// after it. Environment changes are not safe beside other threads: make the
// scope before the test starts any thread and end it after they have ended.

#include <stdlib.h>
#include <time.h>

#include <string>

namespace Network {
namespace Testing {

// A POSIX zone ten hours west of UTC without daylight saving: its local
// midnight is 10:00 UTC of the same date all year.
constexpr char kZoneWestOfUtc[] = "HST10";

class TimeZoneScope {
public:
    explicit TimeZoneScope(const char* zone) {
        const char* before = getenv("TZ");
        had_ = before != nullptr;
        if (had_) before_ = before;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZoneScope() {
        if (had_) {
            setenv("TZ", before_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    TimeZoneScope(const TimeZoneScope&) = delete;
    TimeZoneScope& operator=(const TimeZoneScope&) = delete;

private:
    bool had_ = false;
    std::string before_;
};

}  // namespace Testing
}  // namespace Network

#endif
