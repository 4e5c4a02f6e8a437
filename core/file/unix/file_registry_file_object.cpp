#include "core/file/unix/file_registry_file_object.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace file_registry {

// A request that waits for ranges of other descriptors. It lives on the
// waiting thread's stack; whoever decides its fate does so under the file's
// mutex, takes it out of the queue and signals its own condition.
struct FileObject::Waiter {
    Waiter(const RangeKey& range, LockMode lock_mode, std::uint64_t number)
        : key(range), mode(lock_mode), request(number) {
        // The entry a grant puts into the range table is made here, so that
        // the grant, which may happen inside a close, never allocates.
        RangeTable made;
        made.emplace(range, RangeHold{lock_mode, 0, 0});
        entry = made.extract(made.begin());
    }

    enum class State { kWaiting, kGranted, kFailed };

    const RangeKey key;
    const LockMode mode;
    const std::uint64_t request;
    RangeTable::node_type entry;
    std::condition_variable_any wake;
    State state = State::kWaiting;
    int error = 0;
};

FileObject::~FileObject() { CloseParked(); }

FileObject::Conflict FileObject::FindConflict(const RangeKey& request, LockMode mode) const {
    // Every held range that overlaps the request counts, however early it
    // starts: ranges are ordered by their start, not by their end.
    const std::int64_t end = request.start + request.length;
    bool own = false;
    for (auto it = ranges_.begin(); it != ranges_.end() && it->first.start < end; ++it) {
        if (it->first.start + it->first.length <= request.start) continue;
        if (mode == LockMode::kShared && it->second.mode == LockMode::kShared) {
            // Sharing an entry whose first holder has not got the system's
            // lock yet would report a lock that may never come: the request
            // waits for that holder like for another descriptor.
            if (it->first == request && it->second.pending != 0) return Conflict::kOthers;
            continue;
        }
        if (it->first.fd != request.fd) return Conflict::kOthers;
        own = true;
    }
    return own ? Conflict::kOwnOnly : Conflict::kNone;
}

int FileObject::AcquireRange(int fd, std::int64_t start, std::int64_t length, LockMode mode,
                             bool wait) {
    const RangeKey key{start, length, fd};
    std::unique_lock<Common::RecursiveMutex> hold(mutex_);
    const std::uint64_t request = ++last_request_;
    const Conflict conflict = FindConflict(key, mode);
    RangeTable::iterator entry;
    if (conflict == Conflict::kNone) {
        entry = ranges_.try_emplace(key, RangeHold{mode, 0, 0}).first;
        if (++entry->second.holds > 1) return 0;  // the system's lock is there already
        if (!wait) {
            if (LockRange(fd, start, length, mode, false) == 0) return 0;
            const int error = errno;
            DropHold(entry);
            errno = error;
            return -1;
        }
        entry->second.pending = request;
    } else {
        if (!wait) {
            errno = EAGAIN;
            return -1;
        }
        // Nobody else can ever release fd's own ranges for it.
        if (conflict == Conflict::kOwnOnly) {
            errno = EDEADLK;
            return -1;
        }
        Waiter waiter(key, mode, request);
        waiters_.push_back(&waiter);
        waiter.wake.wait(hold, [&waiter] { return waiter.state != Waiter::State::kWaiting; });
        if (waiter.state == Waiter::State::kFailed) {
            errno = waiter.error;
            return -1;
        }
        entry = ranges_.find(key);
        if (entry == ranges_.end()) {  // fd was closed after the grant
            errno = EBADF;
            return -1;
        }
        if (entry->second.pending != request) return 0;  // joined an entry already locked
    }

    // First holder of a waiting request: block in the system without the
    // mutex, so that other descriptors of the file can go on meanwhile.
    hold.unlock();
    const int result = LockRange(fd, start, length, mode, true);
    const int error = errno;
    hold.lock();
    entry = ranges_.find(key);
    if (entry == ranges_.end() || entry->second.pending != request) {
        errno = EBADF;  // fd was closed while the request waited in the system
        return -1;
    }
    entry->second.pending = 0;
    if (result == 0) {
        // Requests that waited to share the range can have it now.
        WakeWaiters();
        return 0;
    }
    // While the request waited, releases of other descriptors kept locked
    // what its range covered; that goes with the entry.
    ReleaseHold(entry);
    errno = error;
    return -1;
}

int FileObject::ReleaseRange(int fd, std::int64_t start, std::int64_t length) {
    std::lock_guard<Common::RecursiveMutex> hold(mutex_);
    const auto entry = ranges_.find(RangeKey{start, length, fd});
    // A range still pending for its first holder is not held yet.
    if (entry == ranges_.end() || (entry->second.holds < 2 && entry->second.pending != 0)) {
        errno = EINVAL;
        return -1;
    }
    ReleaseHold(entry);
    return 0;
}

void FileObject::ReleaseDescriptor(int fd) {
    std::lock_guard<Common::RecursiveMutex> hold(mutex_);
    for (auto it = waiters_.begin(); it != waiters_.end();) {
        Waiter& waiter = **it;
        if (waiter.key.fd != fd) {
            ++it;
            continue;
        }
        waiter.state = Waiter::State::kFailed;
        waiter.error = EBADF;
        waiter.wake.notify_one();
        it = waiters_.erase(it);
    }
    bool removed = false;
    for (auto it = ranges_.begin(); it != ranges_.end();) {
        if (it->first.fd != fd) {
            ++it;
            continue;
        }
        // Ranges of fd not yet dropped still count as covering here; the
        // last of them to go releases what they shared.
        UnlockRange(fd, it->first.start, it->first.length);
        it = ranges_.erase(it);
        removed = true;
    }
    if (removed) WakeWaiters();
}

void FileObject::DropHold(RangeTable::iterator entry) {
    if (--entry->second.holds == 0) RemoveRange(entry);
}

void FileObject::ReleaseHold(RangeTable::iterator entry) {
    if (entry->second.holds > 1) {
        --entry->second.holds;
        return;
    }
    UnlockRange(entry->first.fd, entry->first.start, entry->first.length);
    RemoveRange(entry);
}

void FileObject::RemoveRange(RangeTable::iterator entry) {
    ranges_.erase(entry);
    WakeWaiters();
}

void FileObject::WakeWaiters() {
    // Every waiter that can go now goes, in the order they came; a grant
    // enters the range table at once, so later waiters see it.
    for (auto it = waiters_.begin(); it != waiters_.end();) {
        Waiter& waiter = **it;
        const Conflict conflict = FindConflict(waiter.key, waiter.mode);
        if (conflict == Conflict::kOthers) {
            ++it;
            continue;
        }
        if (conflict == Conflict::kNone) {
            auto inserted = ranges_.insert(std::move(waiter.entry));
            if (inserted.inserted) inserted.position->second.pending = waiter.request;
            ++inserted.position->second.holds;
            waiter.state = Waiter::State::kGranted;
        } else {
            waiter.state = Waiter::State::kFailed;
            waiter.error = EDEADLK;
        }
        waiter.wake.notify_one();
        it = waiters_.erase(it);
    }
}

int FileObject::UnlockUncovered(int fd, std::int64_t start, std::int64_t length) {
    const RangeKey self{start, length, fd};
    const std::int64_t end = start + length;
    std::int64_t cur = start;
    int result = 0;
    for (auto it = ranges_.begin(); it != ranges_.end() && it->first.start < end && cur < end;
         ++it) {
        if (it->first == self) continue;
        const std::int64_t other_end = it->first.start + it->first.length;
        if (other_end <= cur) continue;
        if (it->first.start > cur && LockRange(fd, cur, it->first.start - cur, LockMode::kUnlock, false) != 0) {
            result = -1;
        }
        cur = other_end;
    }
    if (cur < end && LockRange(fd, cur, end - cur, LockMode::kUnlock, false) != 0) result = -1;
    return result;
}

void FileObject::Park(int access, std::list<int>& slot) {
    parked_[access].splice(parked_[access].end(), slot);
}

bool FileObject::TakeParked(int access, int flags, std::list<int>& slot) {
    std::list<int>& queue = parked_[access];
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (!PrepareForReuse(*it, flags)) continue;
        slot.splice(slot.end(), queue, it);
        return true;
    }
    return false;
}

void FileObject::CloseParked() {
    for (std::list<int>& queue : parked_) {
        for (const int fd : queue) close(fd);
        queue.clear();
    }
}

std::size_t FileObject::ParkedCount() const {
    std::size_t count = 0;
    for (const std::list<int>& queue : parked_) count += queue.size();
    return count;
}

}  // namespace file_registry
