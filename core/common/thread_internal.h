#ifndef CORE_COMMON_THREAD_INTERNAL_H
#define CORE_COMMON_THREAD_INTERNAL_H

// A seam in Thread::WaitFor, so that tests can wake its timed wait early, as
// a spurious wake-up may, which no real condition does on demand.

#include <pthread.h>

#include <ctime>

namespace Common {
namespace internal {

// The timed wait that WaitFor makes on the thread's end condition, with the
// arguments and results of pthread_cond_timedwait.
using ThreadTimedWait = int (*)(pthread_cond_t* condition, pthread_mutex_t* mutex,
                                const timespec* deadline);

// Makes WaitFor of every thread use wait; null restores
// pthread_cond_timedwait.
void SetThreadTimedWait(ThreadTimedWait wait);

}  // namespace internal
}  // namespace Common

#endif
