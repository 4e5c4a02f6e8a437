#include "core/common/event.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "core/common/error.h"
#include "core/common/event_internal.h"
#include "core/common/posix_failure.h"
#include "core/common/unix/deadline.h"

namespace Common {

namespace {

constexpr char kSource[] = "core/common/unix/event_unix";
constexpr ErrorLocation kEventLockSite = MakeErrorLocation(kSource, "MutexLocker", 73);
constexpr ErrorLocation kWaiterLockSite = MakeErrorLocation(kSource, "MutexLocker", 78);

// Null but in tests; read only when a wait has timed out.
std::atomic<internal::EventTimeoutHook*> g_timeout_hook{nullptr};

// Takes a mutex for its scope (or until Unlock); a failed lock throws.
class MutexLocker {
public:
    MutexLocker(RecursiveMutex& mutex, ErrorLocation site) : mutex_(mutex) { Lock(site); }
    ~MutexLocker() {
        if (locked_) mutex_.Unlock();
    }
    MutexLocker(const MutexLocker&) = delete;
    MutexLocker& operator=(const MutexLocker&) = delete;

    void Lock(ErrorLocation site) {
        ThrowIfPosixFailure(pthread_mutex_lock(mutex_.Native()), CommonErrorCode::MutexLockFailed,
                            site);
        locked_ = true;
    }
    void Unlock() {
        mutex_.Unlock();
        locked_ = false;
    }

private:
    RecursiveMutex& mutex_;
    bool locked_ = false;
};

// Rewraps a failure of an event operation under the operation's own code.
template <typename Operation>
auto Wrapped(ErrorCode code, ErrorLocation site, Operation operation) -> decltype(operation()) {
    try {
        return operation();
    } catch (const Error& failure) {
        Error error(code, site);
        error.AttachCause(failure);
        error.Throw();
    }
}

}  // namespace

// One blocking wait, on the waiting thread's stack.
class EventWaiter {
public:
    EventWaiter() {
        ThrowIfPosixFailure(pthread_cond_init(&condition_, nullptr),
                            CommonErrorCode::ConditionFailed,
                            MakeErrorLocation(kSource, "EventWaiter", 94));
    }
    ~EventWaiter() { pthread_cond_destroy(&condition_); }
    EventWaiter(const EventWaiter&) = delete;
    EventWaiter& operator=(const EventWaiter&) = delete;

    // Claims the waiter for the event and wakes it; false when it was already
    // woken or has timed out.
    bool Wake(const Event* event) {
        MutexLocker hold(mutex_, kWaiterLockSite);
        if (woken_by_ != nullptr) return false;
        woken_by_ = event;
        pthread_cond_signal(&condition_);
        return true;
    }

    // Waits until an event claims the waiter or ms milliseconds have passed;
    // answers the event that claimed it, or TimedOut().
    const void* Wait(std::uint32_t ms) {
        MutexLocker hold(mutex_, kWaiterLockSite);
        if (ms == Event::kNoLimit) {
            while (woken_by_ == nullptr) {
                ThrowIfPosixFailure(pthread_cond_wait(&condition_, mutex_.Native()),
                                    CommonErrorCode::ConditionFailed,
                                    MakeErrorLocation(kSource, "Wait", 118));
            }
            return woken_by_;
        }
        const timespec deadline = WallClockDeadline(ms);
        while (woken_by_ == nullptr) {
            const int result = pthread_cond_timedwait(&condition_, mutex_.Native(), &deadline);
            if (result == ETIMEDOUT) {
                if (internal::EventTimeoutHook* hook = g_timeout_hook.load()) {
                    hold.Unlock();
                    hook->TimedOut();
                    hold.Lock(kWaiterLockSite);
                }
                // A Set that claimed this waiter just before the time ran out
                // has already spent its signal here: keep it.
                if (woken_by_ == nullptr) woken_by_ = TimedOut();
                break;
            }
            ThrowIfPosixFailure(result, CommonErrorCode::ConditionFailed,
                                MakeErrorLocation(kSource, "Wait", 132));
        }
        return woken_by_;
    }

    static const void* TimedOut() {
        return reinterpret_cast<const void*>(~static_cast<std::uintptr_t>(0));
    }

private:
    pthread_cond_t condition_;
    RecursiveMutex mutex_;
    const void* woken_by_ = nullptr;  // guarded by mutex_
};

Event::Event(bool manual_reset, bool initially_signalled)
    : manual_reset_(manual_reset), signalled_(initially_signalled) {}

Event::~Event() {
    mutex_.Lock();
    waiters_.reset();
    mutex_.Unlock();
}

void Event::Set() {
    Wrapped(CommonErrorCode::EventSetFailed, MakeErrorLocation(kSource, "Set", 267), [this] {
        MutexLocker hold(mutex_, kEventLockSite);
        if (signalled_) return;
        signalled_ = true;
        if (waiters_ == nullptr) return;
        for (EventWaiter* waiter : *waiters_) {
            if (waiter->Wake(this) && !manual_reset_) {
                signalled_ = false;
                return;
            }
        }
    });
}

void Event::Reset() {
    Wrapped(CommonErrorCode::EventResetFailed, MakeErrorLocation(kSource, "Reset", 279), [this] {
        MutexLocker hold(mutex_, kEventLockSite);
        signalled_ = false;
    });
}

bool Event::Wait(std::uint32_t ms) {
    return Wrapped(CommonErrorCode::EventWaitFailed, MakeErrorLocation(kSource, "Wait", 333),
                   [this, ms] {
                       MutexLocker hold(mutex_, kEventLockSite);
                       if (signalled_) {
                           if (!manual_reset_) signalled_ = false;
                           return true;
                       }
                       if (ms == 0) return false;

                       EventWaiter waiter;
                       if (waiters_ == nullptr) waiters_ = std::make_unique<std::list<EventWaiter*>>();
                       const auto position = waiters_->insert(waiters_->end(), &waiter);
                       hold.Unlock();

                       const void* woken_by = nullptr;
                       try {
                           woken_by = waiter.Wait(ms);
                       } catch (...) {
                           // The waiter dies with this frame: unlist it whatever happens.
                           mutex_.Lock();
                           waiters_->erase(position);
                           mutex_.Unlock();
                           throw;
                       }
                       hold.Lock(kEventLockSite);
                       waiters_->erase(position);
                       return woken_by == this;
                   });
}

namespace internal {

void SetEventTimeoutHook(EventTimeoutHook* hook) { g_timeout_hook.store(hook); }

}  // namespace internal

}  // namespace Common
