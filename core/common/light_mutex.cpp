#include "core/common/light_mutex.h"

#include <pthread.h>
#include <sched.h>

#include <cstdint>

#include "core/common/semaphore.h"

namespace Common {

namespace {

// Marks the semaphore pointer while one thread takes the semaphore away.
Semaphore* TakingAway() { return reinterpret_cast<Semaphore*>(~static_cast<std::uintptr_t>(0)); }

std::uint64_t CurrentThread() { return static_cast<std::uint64_t>(pthread_self()); }

}  // namespace

LightMutex::~LightMutex() {
    Semaphore* semaphore = semaphore_.load();
    if (semaphore != nullptr && semaphore != TakingAway()) delete semaphore;
}

void LightMutex::Lock() {
    const std::uint64_t self = CurrentThread();
    if (contention_.fetch_add(1) == 0) {
        owner_.store(self);
        depth_ = 1;
    } else if (owner_.load() == self) {
        ++depth_;
    } else {
        AcquireSemaphore()->Wait();
        owner_.store(self);
        depth_ = 1;
    }
    if (closing_.load()) TakeSemaphoreAway();
}

void LightMutex::Unlock() {
    if (--depth_ > 0) {
        contention_.fetch_sub(1);
        return;
    }
    owner_.store(0);
    if (contention_.fetch_sub(1) > 1) AcquireSemaphore()->Signal();
}

void LightMutex::Destroy() {
    Lock();
    closing_.store(true);
    TakeSemaphoreAway();
    Unlock();
}

bool LightMutex::HasSemaphore() const { return semaphore_.load() != nullptr; }

Semaphore* LightMutex::AcquireSemaphore() {
    for (;;) {
        Semaphore* current = semaphore_.load();
        if (current == TakingAway()) {
            sched_yield();
            continue;
        }
        if (current != nullptr) return current;
        auto* made = new Semaphore(0);
        if (semaphore_.compare_exchange_strong(current, made)) return made;
        delete made;  // another thread installed one first
    }
}

// Called by the owner: keeps the semaphore only while other threads are
// counted (they wait on it or are about to).
void LightMutex::TakeSemaphoreAway() {
    Semaphore* current = semaphore_.exchange(TakingAway());
    if (current == TakingAway()) return;  // cannot happen: only the owner takes it away
    if (current == nullptr) {
        semaphore_.store(nullptr);
        return;
    }
    if (contention_.load() > static_cast<std::int64_t>(depth_)) {
        semaphore_.store(current);
        return;
    }
    semaphore_.store(nullptr);
    delete current;
}

}  // namespace Common
