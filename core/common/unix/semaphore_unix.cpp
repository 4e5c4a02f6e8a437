/*
 * Wraps a process-private POSIX unnamed semaphore and turns each failed call into a thrown error
 * carrying errno. Waits restart when a signal interrupts them.
 */
#include "core/common/semaphore.h"

#include <cerrno>

#include "core/common/error.h"
#include "core/common/unix/deadline.h"

namespace Common {

namespace {

constexpr char kSource[] = "core/common/unix/semaphore_unix";

}  // namespace

Semaphore::Semaphore(std::uint32_t initial) {
    // The second argument of 0 keeps the semaphore private to this process's threads.
    if (sem_init(&semaphore_, 0, initial) != 0) {
        MakeErrorWithErrno(CommonErrorCode::SemaphoreCreateFailed,
                           MakeErrorLocation(kSource, "Semaphore", 66))
            .Throw();
    }
}

Semaphore::~Semaphore() { sem_destroy(&semaphore_); }

void Semaphore::Signal() {
    if (sem_post(&semaphore_) != 0) {
        MakeErrorWithErrno(CommonErrorCode::SemaphorePostFailed,
                           MakeErrorLocation(kSource, "Signal", 92))
            .Throw();
    }
}

void Semaphore::SignalMany(std::uint32_t count) {
    // Posts one at a time, so a failure throws and keeps the earlier posts: a count of 3 that
    // fails on the second post leaves one posted.
    for (std::uint32_t i = 0; i < count; ++i) Signal();
}

void Semaphore::Wait() {
    while (sem_wait(&semaphore_) != 0) {
        if (errno != EINTR) {
            MakeErrorWithErrno(CommonErrorCode::SemaphoreWaitFailed,
                               MakeErrorLocation(kSource, "Wait", 121))
                .Throw();
        }
    }
}

bool Semaphore::Wait(std::uint32_t ms) {
    // The deadline is fixed once before the loop, so a retry after EINTR does not lengthen the
    // total wait.
    const timespec deadline = WallClockDeadline(ms);
    while (sem_timedwait(&semaphore_, &deadline) != 0) {
        if (errno == ETIMEDOUT) return false;
        if (errno != EINTR) {
            MakeErrorWithErrno(CommonErrorCode::SemaphoreWaitFailed,
                               MakeErrorLocation(kSource, "Wait", 143))
                .Throw();
        }
    }
    return true;
}

}  // namespace Common
