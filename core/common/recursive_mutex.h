#ifndef CORE_COMMON_RECURSIVE_MUTEX_H
#define CORE_COMMON_RECURSIVE_MUTEX_H

#include <pthread.h>

namespace Common {

// A recursive pthread mutex: the lock that guards nearly every shared
// object. The results of lock, unlock and destroy are ignored.
class RecursiveMutex {
public:
    RecursiveMutex() { Init(); }
    ~RecursiveMutex() { Destroy(); }
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void Lock() { pthread_mutex_lock(&mutex_); }
    void Unlock() { pthread_mutex_unlock(&mutex_); }
    // Takes the mutex when nobody else holds it; true when taken.
    bool TryLock() { return pthread_mutex_trylock(&mutex_) == 0; }
    pthread_mutex_t* Native() { return &mutex_; }

    // For std::lock_guard and std::unique_lock.
    void lock() { Lock(); }
    void unlock() { Unlock(); }

private:
    void Init();
    void Destroy() { pthread_mutex_destroy(&mutex_); }

    pthread_mutex_t mutex_;
};

// Holds a RecursiveMutex for its scope.
class RecursiveMutexLocker {
public:
    explicit RecursiveMutexLocker(RecursiveMutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~RecursiveMutexLocker() { mutex_.Unlock(); }
    RecursiveMutexLocker(const RecursiveMutexLocker&) = delete;
    RecursiveMutexLocker& operator=(const RecursiveMutexLocker&) = delete;

private:
    RecursiveMutex& mutex_;
};

}  // namespace Common

#endif
