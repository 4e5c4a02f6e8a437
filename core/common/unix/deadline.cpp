/*
 * Computes the wall-clock instant ms milliseconds from now as a timespec.
 */
#include "core/common/unix/deadline.h"

#include <sys/time.h>

namespace Common {

timespec WallClockDeadline(std::uint32_t ms) {
    timeval now;
    gettimeofday(&now, nullptr);
    // Microseconds are carried into seconds: 5.9 s plus 1250 ms gives micros 1150000, which makes
    // 7 s and 150000000 ns.
    const long long micros =
        static_cast<long long>(now.tv_usec) + static_cast<long long>(ms % 1000) * 1000;
    timespec deadline;
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(ms / 1000) + static_cast<time_t>(micros / 1000000);
    deadline.tv_nsec = static_cast<long>(micros % 1000000) * 1000;
    return deadline;
}

}  // namespace Common
