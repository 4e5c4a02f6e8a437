#ifndef CORE_COMMON_EVENT_INTERNAL_H
#define CORE_COMMON_EVENT_INTERNAL_H

// A seam in the timed wait of Common::Event, so that tests can place a Set
// in the instant a wait runs out of time, which no timing can hit reliably.

namespace Common {
namespace internal {

class EventTimeoutHook {
public:
    virtual ~EventTimeoutHook() = default;
    // Called on the waiting thread once its time has run out, before it
    // looks whether a Set claimed it meanwhile, and with the waiter's own
    // lock released, so that a Set may claim it now. The waiter is still in
    // the event's list.
    virtual void TimedOut() = 0;
};

// Installs the hook for the timed waits of every event; null removes it.
// The hook is not owned.
void SetEventTimeoutHook(EventTimeoutHook* hook);

}  // namespace internal
}  // namespace Common

#endif
