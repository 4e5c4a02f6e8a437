#ifndef CORE_NETWORK_STORAGE_COMMON_FILE_LOCK_H
#define CORE_NETWORK_STORAGE_COMMON_FILE_LOCK_H

// The lower floors of an open stored file: a storage file opened by its
// mounted path, with a whole-file lock level that is refreshed
// periodically, and its size. Lock levels are handed down to the storage
// file's Lock, Unlock and RefreshLock; what they exclude is the storage
// file's business (the REST file ignores them).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/common/recursive_mutex.h"
#include "core/common/semaphore.h"
#include "core/network/storage/common/lock_level.h"
#include "core/network/storage/common/task_group.h"

namespace Network {
namespace Storage {

class Environment;
class File;

// "LOCK_SHARED", "LOCK_NORMAL", "LOCK_EXCLUSIVE"; "LOCK_UNKNOWN" for
// LOCK_NONE and any other value.
const char* LockLevelText(LockLevel level);

// How a named file opens its storage file through the environment.
enum class FileOpening {
    kExisting,   // OpenFile(name, false)
    kCreate,     // OpenFile(name, true): made or emptied by the first flush
    kCreateNew,  // OpenNewFile(name): made by the first flush where there is none
};

// A storage file opened by its mounted path through the environment.
class NamedFile {
public:
    // Opens the storage file as opening says. Throws what that throws.
    NamedFile(std::shared_ptr<Environment> environment, std::u16string name, FileOpening opening);
    NamedFile(const NamedFile&) = delete;
    NamedFile& operator=(const NamedFile&) = delete;

    const std::shared_ptr<Environment>& environment() const { return environment_; }
    const std::u16string& name() const { return name_; }
    const std::shared_ptr<File>& file() const { return file_; }

protected:
    ~NamedFile();

private:
    std::shared_ptr<Environment> environment_;
    std::u16string name_;
    std::shared_ptr<File> file_;
};

// A named file with a whole-file lock level, LOCK_NONE at first. While a
// level is held, a task in the environment's task manager refreshes it once
// per period (the environment's lock period). A failed lock change or
// refresh is kept as the lock error: it freezes the level, fails every later
// change and ends the refreshes. Thread-safe.
class LockableFile : public NamedFile {
public:
    LockableFile(std::shared_ptr<Environment> environment, std::u16string name, FileOpening opening);
    // Stops the refreshes, then releases the level; a failure is traced.
    virtual ~LockableFile();

    // Moves to new_level and answers the level before. Waits, without a
    // limit, for a level change or refresh in progress. Throws the lock
    // error.
    LockLevel ChangeLockLevel(LockLevel new_level);
    // The level held now.
    LockLevel GetLockLevel();

protected:
    // The steps of a level change; the caller holds the level semaphore.
    Common::Error SetLockLevel(LockLevel new_level, LockLevel& old_level);
    // The level and the time of its last refresh, or the lock error.
    Common::Error GetLockState(LockLevel& level, std::uint64_t& last_refresh);
    void ThrowIfRenewalFailed();

private:
    void ScheduleRenewal(std::uint64_t delay_ms, std::uint32_t generation);
    void RenewLock(std::uint32_t generation);

    TaskGroup task_group_;
    Common::RecursiveMutex mutex_;  // guards the next three fields and generation_
    Common::Error lock_error_;
    LockLevel level_ = LOCK_NONE;
    std::uint64_t last_refresh_ = 0;  // milliseconds since 1970
    const std::uint64_t refresh_period_;
    // One slot: held while the level changes or is refreshed.
    Common::Semaphore level_semaphore_;
    // Grows whenever the level returns to LOCK_NONE: a refresh chain of an
    // earlier lock finds it changed and ends.
    std::uint32_t generation_ = 0;
};

// A lockable file that knows its size: read at construction and kept until
// invalidated. Thread-safe.
class FileBase : public LockableFile {
public:
    // Reads the size. A missing object (0x40011) has size 0 when the file is
    // being created; otherwise its error, like any other, is thrown.
    FileBase(std::shared_ptr<Environment> environment, std::u16string name, FileOpening opening);
    ~FileBase() override;

    // The kept size, else the storage file's (after ThrowIfRenewalFailed).
    std::uint64_t GetSize();
    void InvalidateSize();
    void SetSize(std::uint64_t size);

private:
    Common::RecursiveMutex size_mutex_;  // guards the next two fields
    std::uint64_t size_ = 0;
    bool size_known_ = false;
};

// Holds a lock level for its lifetime.
class LockObj {
public:
    virtual ~LockObj() = default;
};

// Raises the file to LOCK_EXCLUSIVE and returns a guard that, when released,
// returns the file to the level it had (a failure there is traced). Throws
// when the level cannot be raised. The guard must not outlive the file.
std::shared_ptr<LockObj> MakeExclusiveLock(LockableFile& file);

// Runs signal, which gives the level semaphore back; a Common::Error from it
// is traced and otherwise ignored.
void UnlockSemaphore(const std::function<void()>& signal);

}  // namespace Storage
}  // namespace Network

#endif
