#ifndef CORE_FILE_UNIX_FILE_REGISTRY_FILE_OBJECT_H
#define CORE_FILE_UNIX_FILE_REGISTRY_FILE_OBJECT_H

// The registry's book of one open file: the byte ranges that descriptors of
// this process hold, the requests waiting for them, and the descriptors
// parked so that their file's locks survive. The kinds of file object decide
// how a range is locked at the operating-system level
// (file_registry_kinds.cpp).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <map>
#include <memory>

#include "core/common/recursive_mutex.h"
#include "core/file/unix/file_registry.h"

namespace file_registry {

// The identity of one file. Only the file system id (as bytes), the device
// and the inode take part in the order.
struct FileKey {
    std::uint64_t fs_id = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t fs_type = 0;
    std::uint64_t reserved = 0;
};

struct FileKeyLess {
    bool operator()(const FileKey& a, const FileKey& b) const {
        if (const int order = std::memcmp(&a.fs_id, &b.fs_id, sizeof a.fs_id)) return order < 0;
        if (a.device != b.device) return a.device < b.device;
        return a.inode < b.inode;
    }
};

// The last byte offset plus one: a range that reaches it runs to the end of
// the file, however large the file grows.
constexpr std::int64_t kEndOfFile = INT64_MAX;

enum class LockMode : std::uint32_t { kUnlock = 0, kShared = 1, kExclusive = 2 };

// Parked descriptors are queued per access mode: 0 read-only, 1 write-only,
// 2 read-write.
constexpr int kAccessModes = 3;

class FileObject {
public:
    explicit FileObject(const FileKey& key) : key_(key) {}
    // Closes the descriptors still parked here.
    virtual ~FileObject();
    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;

    const FileKey& Key() const { return key_; }
    virtual FileLockKind Kind() const = 0;

    // Guards everything below except the open count, which the registry
    // keeps under its own mutex. Taken after the registry's mutex, never
    // before it.
    Common::RecursiveMutex& Mutex() { return mutex_; }

    // Takes [start, start + length) for fd; without wait a conflict is
    // EAGAIN. With wait the caller holds no registry lock: the request queues
    // until the ranges in its way are released, unless only fd's own ranges
    // are in the way (EDEADLK). A shared range of fd whose first holder still
    // waits for the operating system's lock is in the way of a request that
    // would share it, until the system grants or refuses that lock. 0 or -1
    // with errno; throws std::bad_alloc before anything changed.
    int AcquireRange(int fd, std::int64_t start, std::int64_t length, LockMode mode, bool wait);
    // Gives up one hold of exactly the range that fd took; EINVAL when fd
    // holds no such range.
    int ReleaseRange(int fd, std::int64_t start, std::int64_t length);
    // For the close of fd: fails fd's waiting requests with EBADF and drops
    // every hold of fd, however many times it took a range.
    void ReleaseDescriptor(int fd);
    bool HoldsNoRanges() const { return ranges_.empty(); }

    // A parked descriptor belongs to the file object: it is handed out again
    // (TakeParked), closed with the others (CloseParked) or closed when the
    // object is destroyed, and nothing else closes it. The node of slot (one
    // element, the descriptor) moves into the queue without allocating.
    void Park(int access, std::list<int>& slot);
    // Moves the oldest parked descriptor of the access mode that can be
    // given the status flags of an open with flags into slot (which must be
    // empty) and rewinds it; false when there is none.
    bool TakeParked(int access, int flags, std::list<int>& slot);
    void CloseParked();

    std::size_t ParkedCount() const;
    std::size_t QueuedCount() const { return waiters_.size(); }
    std::size_t RangeCount() const { return ranges_.size(); }

    void AddOpen() { ++open_count_; }
    // True when the last descriptor handed out is gone.
    bool DropOpen() { return --open_count_ == 0; }

protected:
    // The operating system's lock of one range; LockMode::kUnlock releases.
    virtual int LockRange(int fd, std::int64_t start, std::int64_t length, LockMode mode,
                          bool wait) = 0;
    // Releases at the operating-system level what the range table's entry
    // {start, length, fd} took, as the kind sees fit; run under the mutex.
    virtual int UnlockRange(int fd, std::int64_t start, std::int64_t length) = 0;

    // Releases the parts of [start, start + length) that no other entry of
    // the range table covers, so that every other holder keeps its lock.
    int UnlockUncovered(int fd, std::int64_t start, std::int64_t length);

private:
    struct RangeKey {
        std::int64_t start;
        std::int64_t length;
        int fd;

        bool operator<(const RangeKey& other) const {
            if (start != other.start) return start < other.start;
            if (length != other.length) return length < other.length;
            return fd < other.fd;
        }
        bool operator==(const RangeKey& other) const {
            return start == other.start && length == other.length && fd == other.fd;
        }
    };
    struct RangeHold {
        LockMode mode;
        std::uint32_t holds;
        // Not 0 while the holder that made the entry has not yet got the
        // operating system's lock: it was granted while waiting, or it waits
        // in the system with the mutex given up. The number is its request's.
        // Nobody else shares the entry meanwhile.
        std::uint64_t pending;
    };
    using RangeTable = std::map<RangeKey, RangeHold>;

    enum class Conflict { kNone, kOwnOnly, kOthers };
    struct Waiter;

    Conflict FindConflict(const RangeKey& request, LockMode mode) const;
    // Takes one hold away; the last one removes the entry.
    void DropHold(RangeTable::iterator entry);
    // The same, but the last hold first releases at the operating-system
    // level what no other entry covers.
    void ReleaseHold(RangeTable::iterator entry);
    // Erases the entry and lets the waiters that it held up go.
    void RemoveRange(RangeTable::iterator entry);
    // Walks the waiters from the oldest: each that nothing blocks any more is
    // granted, each that only its own descriptor blocks fails with EDEADLK.
    void WakeWaiters();

    const FileKey key_;
    Common::RecursiveMutex mutex_;
    std::list<int> parked_[kAccessModes];
    RangeTable ranges_;
    std::list<Waiter*> waiters_;
    std::uint64_t last_request_ = 0;
    std::uint64_t open_count_ = 0;
};

// A new file object of the kind for the file.
std::shared_ptr<FileObject> MakeFileObject(FileLockKind kind, const FileKey& key);

// Gives a parked descriptor the status flags and close-on-exec flag of an
// open with flags and rewinds it; false when that cannot be done (status
// flags fixed at open differ, or a change is refused), and the descriptor is
// not handed out.
bool PrepareForReuse(int fd, int flags);

}  // namespace file_registry

#endif
