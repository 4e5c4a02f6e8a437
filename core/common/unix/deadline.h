#ifndef CORE_COMMON_UNIX_DEADLINE_H
#define CORE_COMMON_UNIX_DEADLINE_H

#include <cstdint>
#include <ctime>

namespace Common {

// The wall-clock time (gettimeofday) ms milliseconds from now, as the
// timed pthread and semaphore waits take it.
timespec WallClockDeadline(std::uint32_t ms);

}  // namespace Common

#endif
