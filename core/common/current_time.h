#ifndef CORE_COMMON_CURRENT_TIME_H
#define CORE_COMMON_CURRENT_TIME_H

#include <cstdint>

namespace Common {

// Wall-clock milliseconds since 1970 (gettimeofday): the clock of delayed
// tasks, lock refresh and directory times.
std::uint64_t CurrentTimeMs();

}  // namespace Common

#endif
