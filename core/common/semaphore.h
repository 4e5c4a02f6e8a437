#ifndef CORE_COMMON_SEMAPHORE_H
#define CORE_COMMON_SEMAPHORE_H

#include <semaphore.h>

#include <cstdint>

namespace Common {

// A counting semaphore, private to the process. Waits survive signal
// interruptions. Failures throw Common::Error with errno as reason.
class Semaphore {
public:
    explicit Semaphore(std::uint32_t initial);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void Signal();
    void SignalMany(std::uint32_t count);
    // Takes one count, blocking until there is one.
    void Wait();
    // Takes one count within ms milliseconds of the wall clock; false when
    // the time ran out. A wait of 0 never blocks.
    bool Wait(std::uint32_t ms);

private:
    sem_t semaphore_;
};

}  // namespace Common

#endif
