#ifndef TESTS_CORE_COMMON_DATE_TIME_TEST_SUPPORT_H
#define TESTS_CORE_COMMON_DATE_TIME_TEST_SUPPORT_H

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "core/common/date_time.h"

namespace Common {
namespace testing_support {

// The zone that the test registration runs the process in; rows that hold
// only in one zone name it and run only there.
inline std::string CurrentZone() {
    const char* zone = std::getenv("TZ");
    return zone == nullptr ? std::string() : std::string(zone);
}

inline bool RunsIn(const char* zone) { return zone == nullptr || CurrentZone() == zone; }

constexpr const char* kAnyZone = nullptr;
constexpr const char* kUtcZone = "UTC";
constexpr const char* kBerlin = "Europe/Berlin";

// The instant given in seconds since 1970, in the given kind.
inline DateTime AtUnixTime(std::int64_t seconds, DateTimeKind kind, int milliseconds = 0) {
    constexpr std::int64_t kSecondsPerDay = 86400;
    std::int64_t days = seconds / kSecondsPerDay;
    std::int64_t rest = seconds % kSecondsPerDay;
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    const DateTime utc(DateTimeKind::Utc, 1970, 1, 1 + static_cast<int>(days), 0, 0,
                       static_cast<int>(rest), milliseconds);
    return kind == DateTimeKind::Utc ? utc : utc.ToLocal();
}

// Switches the process's zone for one test (each test runs in a process of
// its own) and switches back afterwards.
class ScopedZone {
public:
    explicit ScopedZone(const char* zone) {
        const char* previous = std::getenv("TZ");
        had_previous_ = previous != nullptr;
        if (had_previous_) previous_ = previous;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedZone() {
        if (had_previous_) {
            setenv("TZ", previous_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

private:
    bool had_previous_ = false;
    std::string previous_;
};

}  // namespace testing_support
}  // namespace Common

#endif
