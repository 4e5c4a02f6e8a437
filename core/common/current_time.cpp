/*
 * Reads the wall clock through gettimeofday and folds seconds and microseconds into whole
 * milliseconds.
 */
#include "core/common/current_time.h"

#include <sys/time.h>

namespace Common {

std::uint64_t CurrentTimeMs() {
    timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
           static_cast<std::uint64_t>(now.tv_usec) / 1000;
}

}  // namespace Common
