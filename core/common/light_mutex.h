#ifndef CORE_COMMON_LIGHT_MUTEX_H
#define CORE_COMMON_LIGHT_MUTEX_H

#include <atomic>
#include <cstdint>

namespace Common {

class Semaphore;

// A recursive lock that never blocks an uncontended locker and makes its
// semaphore only when a thread first has to wait; the semaphore stays until
// Destroy. Starts unlocked.
class LightMutex {
public:
    LightMutex() = default;
    ~LightMutex();
    LightMutex(const LightMutex&) = delete;
    LightMutex& operator=(const LightMutex&) = delete;

    void Init() {}
    void Lock();
    void Unlock();
    // Closes the lock: gives up the semaphore unless threads still wait.
    void Destroy();

    // Whether a semaphore exists (made when a thread had to wait).
    bool HasSemaphore() const;

    void lock() { Lock(); }
    void unlock() { Unlock(); }

private:
    Semaphore* AcquireSemaphore();
    void TakeSemaphoreAway();

    // The owner plus every thread waiting, counted per lock call.
    std::atomic<std::int64_t> contention_{0};
    std::uint64_t depth_ = 0;  // changed by the owner only
    std::atomic<std::uint64_t> owner_{0};
    std::atomic<Semaphore*> semaphore_{nullptr};
    std::atomic<bool> closing_{false};
};

}  // namespace Common

#endif
