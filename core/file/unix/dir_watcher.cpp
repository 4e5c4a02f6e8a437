// The directory watcher's thread and its rotation of watched directories.
#include "core/file/unix/dir_watcher.h"

#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>

#include "core/file/unix/directory_listener.h"
#include "core/file/unix/posixsp_classes.h"

// One watched directory. Lives from its owner's first registration until
// the last reference goes: the owner's, and the watcher's while it notifies.
struct posix_watch_record {
    posix_dir* owner;  // null once the owner has let go during a notification
    directory_listener* listener;
    std::int64_t seconds;      // the last modification time seen
    std::int64_t nanoseconds;  // -1 with 0 seconds: not read yet
    std::uint32_t in_ring;
    std::uint32_t references;
    posix_watch_record* previous;
    posix_watch_record* next;
};

namespace {

constexpr std::int64_t kUnreadNanoseconds = -1;
constexpr std::int64_t kMissingNanoseconds = -2;

// One run of the thread. The stop flag belongs to the run, so a run that is
// being stopped never reads a flag cleared for the run that replaces it.
struct watch_thread {
    pthread_t id;
    bool stop = false;
    bool detached = false;  // stopped from its own thread: it frees itself
};

// Everything below is guarded by g_mutex. Plain statics with static
// initialisers: usable at any point of the exit, nothing to destroy.
pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_condition = PTHREAD_COND_INITIALIZER;
watch_thread* g_thread = nullptr;
posix_watch_record* g_head = nullptr;
std::uint32_t g_count = 0;

// The tests' view: rounds and idle sleeps are announced on g_observed.
pthread_cond_t g_observed = PTHREAD_COND_INITIALIZER;
bool g_manual_rounds = false;
std::uint64_t g_granted = 0;
std::uint64_t g_rounds_done = 0;
bool g_idle = false;
bool g_fail_next_start = false;

class WatchLock {
public:
    WatchLock() { Lock(); }
    ~WatchLock() {
        if (held_) pthread_mutex_unlock(&g_mutex);
    }
    WatchLock(const WatchLock&) = delete;
    WatchLock& operator=(const WatchLock&) = delete;

    void Lock() {
        pthread_mutex_lock(&g_mutex);
        held_ = true;
    }
    void Unlock() {
        held_ = false;
        pthread_mutex_unlock(&g_mutex);
    }

private:
    bool held_ = false;
};

timespec RealtimeAfter(std::uint64_t ms) {
    const std::uint64_t due = CurrentTimeMs() + ms;
    timespec at{};
    at.tv_sec = static_cast<time_t>(due / 1000);
    at.tv_nsec = static_cast<long>((due % 1000) * 1000000);
    return at;
}

// A record whose owner has gone never comes back into the rotation.
void InsertLocked(posix_watch_record& record) {
    if (record.in_ring != 0 || record.owner == nullptr) return;
    ++g_count;
    record.in_ring = 1;
    if (g_head == nullptr) {
        record.previous = record.next = &record;
        g_head = &record;
        pthread_cond_broadcast(&g_condition);
        return;
    }
    // Last in the rotation: just before the head.
    record.next = g_head;
    record.previous = g_head->previous;
    g_head->previous->next = &record;
    g_head->previous = &record;
}

void RemoveLocked(posix_watch_record& record) {
    --g_count;
    record.in_ring = 0;
    if (record.next == &record) {
        g_head = nullptr;
    } else {
        record.previous->next = record.next;
        record.next->previous = record.previous;
        if (g_head == &record) g_head = record.next;
    }
    record.previous = record.next = nullptr;
}

// The modification time of the owner's directory, following links; (0, -2)
// when it cannot be read.
void ReadTime(const posix_watch_record& record, std::int64_t& seconds, std::int64_t& nanoseconds) {
    struct stat64 status {};
    if (::stat64(record.owner->path().c_str(), &status) != 0) {
        seconds = 0;
        nanoseconds = kMissingNanoseconds;
        return;
    }
    seconds = status.st_mtim.tv_sec;
    nanoseconds = status.st_mtim.tv_nsec;
}

// Takes the record out of the rotation and calls its listener with a
// directory of its own over the owner's path, without the lock held.
void NotifyChanged(posix_watch_record& record, std::int64_t seconds, std::int64_t nanoseconds,
            WatchLock& lock) {
    std::string path;
    try {
        path = record.owner->path();
    } catch (const std::bad_alloc&) {
        return;  // unchanged for now: the next turn sees the change again
    }
    record.seconds = seconds;
    record.nanoseconds = nanoseconds;
    RemoveLocked(record);
    // The directory's reference keeps the record; ours keeps the listener,
    // which the call may replace.
    ++record.references;
    directory_listener* listener = record.listener;
    listener->AddReference();
    lock.Unlock();
    {
        posix_dir changed(std::move(path), &record);
        listener->Notify(&changed);
        listener->Release();
    }  // the directory gives its record reference back
    lock.Lock();
}

void FinishRoundLocked() {
    ++g_rounds_done;
    pthread_cond_broadcast(&g_observed);
}

void* WatchThreadMain(void* argument) {
    auto* self = static_cast<watch_thread*>(argument);
    WatchLock lock;
    while (!self->stop) {
        if (g_count == 0) {
            // Nothing to watch: sleep until a directory comes, with no timer.
            g_idle = true;
            pthread_cond_broadcast(&g_observed);
            pthread_cond_wait(&g_condition, &g_mutex);
            g_idle = false;
            continue;
        }
        if (g_manual_rounds) {
            if (g_granted == 0) {
                pthread_cond_wait(&g_condition, &g_mutex);
                continue;
            }
            --g_granted;
        }
        posix_watch_record& record = *g_head;
        g_head = record.next;
        std::int64_t seconds = 0;
        std::int64_t nanoseconds = 0;
        ReadTime(record, seconds, nanoseconds);
        if (seconds != record.seconds || nanoseconds != record.nanoseconds) {
            if (record.seconds == 0 && record.nanoseconds == kUnreadNanoseconds) {
                // The first look only sets the baseline.
                record.seconds = seconds;
                record.nanoseconds = nanoseconds;
            } else {
                NotifyChanged(record, seconds, nanoseconds, lock);
            }
        }
        FinishRoundLocked();
        if (self->stop || g_count == 0 || g_manual_rounds) continue;
        // One directory per tick: each is looked at about once a second
        // while there are up to ten.
        const timespec due = RealtimeAfter(WatchTickMs(g_count));
        pthread_cond_timedwait(&g_condition, &g_mutex, &due);
    }
    if (self->detached) delete self;
    return nullptr;
}

bool StartThreadLocked() {
    if (g_fail_next_start) {
        g_fail_next_start = false;
        return false;
    }
    auto* thread = new (std::nothrow) watch_thread;
    if (thread == nullptr) return false;
    if (pthread_create(&thread->id, nullptr, WatchThreadMain, thread) != 0) {
        delete thread;
        return false;
    }
    g_thread = thread;
    return true;
}

// Registered by the static set-up, so the thread never outlives the code.
[[maybe_unused]] const bool g_exit_hook = std::atexit(StopWatchThread) == 0;

}  // namespace

watch_outcome WatchRegister(posix_dir& owner, posix_watch_record*& record,
                            directory_listener* listener) {
    directory_listener* replaced = nullptr;
    {
        WatchLock lock;
        if (record == nullptr) {
            if (g_thread == nullptr && !StartThreadLocked()) return watch_outcome::thread_failed;
            record = new (std::nothrow)
                posix_watch_record{&owner, nullptr, 0, kUnreadNanoseconds, 0, 1, nullptr, nullptr};
            if (record == nullptr) return watch_outcome::out_of_memory;
        } else {
            replaced = record->listener;
        }
        listener->AddReference();
        record->listener = listener;
        InsertLocked(*record);
    }
    // Outside the lock: a listener's destructor may well let go of a
    // watched directory of its own.
    if (replaced != nullptr) replaced->Release();
    return watch_outcome::registered;
}

void WatchRelease(posix_dir& directory, posix_watch_record*& record) {
    if (record == nullptr) return;
    posix_watch_record* freed = nullptr;
    {
        WatchLock lock;
        posix_watch_record& held = *record;
        record = nullptr;
        if (--held.references == 0) {
            if (held.in_ring != 0) RemoveLocked(held);
            freed = &held;
        } else if (held.owner == &directory) {
            // The watcher is notifying over its own reference: the record
            // lives on until then, but must not lead anyone to the owner.
            if (held.in_ring != 0) RemoveLocked(held);
            held.owner = nullptr;
        }
    }
    if (freed != nullptr) {
        freed->listener->Release();
        delete freed;
    }
}

void WatchRearm(posix_watch_record* record) {
    if (record == nullptr) return;
    WatchLock lock;
    InsertLocked(*record);
}

void StopWatchThread() {
    watch_thread* thread = nullptr;
    {
        WatchLock lock;
        thread = g_thread;
        if (thread == nullptr) return;
        thread->stop = true;
        g_thread = nullptr;
        pthread_cond_broadcast(&g_condition);
        if (pthread_equal(thread->id, pthread_self()) != 0) {
            // Called from a listener: the thread ends when the call returns.
            thread->detached = true;
            pthread_detach(thread->id);
            return;
        }
    }
    pthread_join(thread->id, nullptr);
    delete thread;
}

std::uint32_t WatchTickMs(std::uint32_t count) {
    const std::uint32_t share = count == 0 ? 1000 : 1000 / count;
    return share < 100 ? 100 : share;
}

namespace WatchTesting {

namespace {

// Waits on g_observed until done() holds or bound_ms pass.
template <typename Done>
bool WaitObservedLocked(Done done, int bound_ms) {
    const timespec due = RealtimeAfter(static_cast<std::uint64_t>(bound_ms));
    while (!done()) {
        if (pthread_cond_timedwait(&g_observed, &g_mutex, &due) == ETIMEDOUT) return done();
    }
    return true;
}

bool GrantLocked() {
    if (g_thread == nullptr || g_count == 0) return false;
    ++g_granted;
    pthread_cond_broadcast(&g_condition);
    return true;
}

}  // namespace

void SetManualRounds(bool on) {
    WatchLock lock;
    g_manual_rounds = on;
    g_granted = 0;
    pthread_cond_broadcast(&g_condition);
}

bool GrantRound() {
    WatchLock lock;
    return GrantLocked();
}

std::uint64_t RoundsDone() {
    WatchLock lock;
    return g_rounds_done;
}

bool WaitRounds(std::uint64_t rounds, int bound_ms) {
    WatchLock lock;
    return WaitObservedLocked([rounds] { return g_rounds_done >= rounds; }, bound_ms);
}

bool RunRound(int bound_ms) {
    WatchLock lock;
    // Rounds granted earlier come first.
    const std::uint64_t target = g_rounds_done + g_granted + 1;
    if (!GrantLocked()) return false;
    return WaitObservedLocked([target] { return g_rounds_done >= target; }, bound_ms);
}

std::uint32_t RingCount() {
    WatchLock lock;
    return g_count;
}

bool ThreadRunning() {
    WatchLock lock;
    return g_thread != nullptr;
}

bool ThreadIdle() {
    WatchLock lock;
    return g_thread != nullptr && g_idle;
}

bool WaitIdle(int bound_ms) {
    WatchLock lock;
    // A thread waiting for a round when the rotation emptied has not looked
    // again yet: a wake-up makes it.
    pthread_cond_broadcast(&g_condition);
    return WaitObservedLocked([] { return g_thread != nullptr && g_idle; }, bound_ms);
}

void FailNextThreadStart() {
    WatchLock lock;
    g_fail_next_start = true;
}

}  // namespace WatchTesting
