#ifndef CORE_COMMON_EVENT_H
#define CORE_COMMON_EVENT_H

#include <cstdint>
#include <list>
#include <memory>

#include "core/common/recursive_mutex.h"

namespace Common {

class EventWaiter;

// A manual- or automatic-reset event. Set releases every waiter of a
// manual-reset event, which stays set, or exactly one waiter of an
// automatic-reset event, which is clear again afterwards (or stays set when
// nobody waits). Thread-safe. Failures throw Common::Error (codes
// CommonErrorCode::EventSetFailed, EventResetFailed, EventWaitFailed with
// the underlying failure as cause).
class Event {
public:
    static constexpr std::uint32_t kNoLimit = 0xFFFFFFFF;

    Event(bool manual_reset, bool initially_signalled);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // Waits up to ms milliseconds (kNoLimit: without limit) for the event;
    // true when it was set. A wait of 0 never blocks. Waiters are released in
    // the order they began waiting.
    bool Wait(std::uint32_t ms);
    void Wait() { Wait(kNoLimit); }

private:
    RecursiveMutex mutex_;
    // Made on the first wait that has to block.
    std::unique_ptr<std::list<EventWaiter*>> waiters_;
    bool manual_reset_;
    bool signalled_;
};

}  // namespace Common

#endif
