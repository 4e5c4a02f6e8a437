/*
 * Keeps a whole-file lock level on a storage file, and its size. A level change takes the one-slot
 * level semaphore, calls the storage file's Lock or Unlock without holding mutex_, and then
 * records the new level. On a first lock it also starts a chain of refresh tasks in the task
 * group. Each refresh task re-arms itself once per period and ends when the generation has moved
 * on or a lock error is recorded. FileBase adds a kept size that is used until invalidated.
 * MakeExclusiveLock wraps a temporary raise to LOCK_EXCLUSIVE in a guard.
 */
#include "core/network/storage/common/file_lock.h"

#include <string>
#include <utility>

#include "core/common/trace.h"
#include "core/network/storage/common/file.h"
#include "core/network/storage/common/rest/environment.h"
#include "core/network/storage/common/task.h"

namespace Network {
namespace Storage {

namespace {

constexpr char kSource[] = "core/network/storage/common/file_lock";

// Gives a taken level semaphore back at the end of its scope.
class SemaphoreReturn {
public:
    explicit SemaphoreReturn(Common::Semaphore& semaphore) : semaphore_(semaphore) {}
    ~SemaphoreReturn() {
        // Signal goes through UnlockSemaphore, so a failure to give the slot back is traced
        // instead of leaving a destructor by exception.
        UnlockSemaphore([this] { semaphore_.Signal(); });
    }
    SemaphoreReturn(const SemaphoreReturn&) = delete;
    SemaphoreReturn& operator=(const SemaphoreReturn&) = delete;

private:
    Common::Semaphore& semaphore_;
};

// The part of a path after its last '/', each UTF-16 unit cut to one byte
// (a trace line's text, nothing more).
std::string LastComponentBytes(const std::u16string& path) {
    // For u"dir/a.db" the slash is at 3 and the text is "a.db"; without any slash the whole path
    // is used. Units above 0xFF keep only their low byte.
    const std::size_t slash = path.rfind(u'/');
    const std::size_t first = slash == std::u16string::npos ? 0 : slash + 1;
    std::string bytes;
    bytes.reserve(path.size() - first);
    for (std::size_t i = first; i < path.size(); ++i) bytes.push_back(static_cast<char>(path[i]));
    return bytes;
}

class LockObjImpl final : public LockObj {
public:
    LockObjImpl(std::function<LockLevel(LockLevel)> change, LockLevel saved)
        : change_(std::move(change)), saved_(saved) {}

    ~LockObjImpl() override {
        try {
            // Returns the file to the level saved before the raise; errors are caught because a
            // destructor must not throw.
            change_(saved_);
        } catch (const Common::Error& error) {
            Common::Trace(Common::MakeErrorLocation(kSource, "~LockObjImpl", 48),
                          "Unable to return to original lock level %s: %s", LockLevelText(saved_),
                          Common::ErrorToString(error).c_str());
        }
    }

private:
    std::function<LockLevel(LockLevel)> change_;
    LockLevel saved_;
};

}  // namespace

const char* LockLevelText(LockLevel level) {
    switch (level) {
        case LOCK_SHARED:
            return "LOCK_SHARED";
        case LOCK_NORMAL:
            return "LOCK_NORMAL";
        case LOCK_EXCLUSIVE:
            return "LOCK_EXCLUSIVE";
        default:
            return "LOCK_UNKNOWN";
    }
}

void UnlockSemaphore(const std::function<void()>& signal) {
    try {
        signal();
    } catch (const Common::Error& error) {
        Common::Trace(Common::MakeErrorLocation(kSource, "UnlockSemaphore", 147), "Failed to signal semaphore: %s",
                      Common::ErrorToString(error).c_str());
    }
}

NamedFile::NamedFile(std::shared_ptr<Environment> environment, std::u16string name, FileOpening opening)
    : environment_(std::move(environment)),
      name_(std::move(name)),
      file_(opening == FileOpening::kCreateNew ? environment_->OpenNewFile(name_)
                                               : environment_->OpenFile(name_, opening == FileOpening::kCreate)) {}

NamedFile::~NamedFile() = default;

LockableFile::LockableFile(std::shared_ptr<Environment> environment, std::u16string name, FileOpening opening)
    : NamedFile(std::move(environment), std::move(name), opening),
      task_group_(this->environment()->GetTaskManager()),
      refresh_period_(this->environment()->GetSettings().GetLockPeriod()),
      level_semaphore_(1) {}

LockableFile::~LockableFile() {
    // No refresh may run once the level is being released.
    task_group_.StopAndWait();
    try {
        level_semaphore_.Wait();
    } catch (const Common::Error&) {
        // Nobody else may use a file being destroyed: go on without it.
    }
    // The slot is never given back, since the object is going away. A recorded lock error makes
    // SetLockLevel return it without unlocking, and that is traced too.
    LockLevel old_level = LOCK_NONE;
    const Common::Error error = SetLockLevel(LOCK_NONE, old_level);
    if (error.Failed()) {
        Common::Trace(Common::MakeErrorLocation(kSource, "~LockableFile", 102), "Unable to unlock file '%s' : %s",
                      LastComponentBytes(name()).c_str(), Common::ErrorToString(error).c_str());
    }
}

LockLevel LockableFile::ChangeLockLevel(LockLevel new_level) {
    level_semaphore_.Wait();
    // Declared right after the wait, so the slot is given back on every exit, including the throw
    // below.
    SemaphoreReturn give_back(level_semaphore_);
    LockLevel old_level = LOCK_NONE;
    const Common::Error error = SetLockLevel(new_level, old_level);
    if (error.Failed()) error.Throw();
    return old_level;
}

LockLevel LockableFile::GetLockLevel() {
    Common::RecursiveMutexLocker hold(mutex_);
    return level_;
}

Common::Error LockableFile::SetLockLevel(LockLevel new_level, LockLevel& old_level) {
    {
        Common::RecursiveMutexLocker hold(mutex_);
        old_level = level_;
        // old_level is filled even on this path, so callers that trace it still see the held
        // level.
        if (lock_error_.Failed()) return lock_error_;
    }
    // A move to the held level makes no storage call and does not touch last_refresh_.
    if (new_level == old_level) return Common::Error();
    // The storage file may take its time: no mutex while it works.
    try {
        if (new_level == LOCK_NONE) {
            file()->Unlock(old_level);
        } else {
            file()->Lock(old_level, new_level);
        }
    } catch (const Common::Error& error) {
        Common::RecursiveMutexLocker hold(mutex_);
        lock_error_ = error;
        return error;
    }
    Common::RecursiveMutexLocker hold(mutex_);
    // Only a first lock starts a chain. A move between two held levels, say LOCK_NORMAL to
    // LOCK_EXCLUSIVE, keeps the chain already running.
    if (old_level == LOCK_NONE) {
        ScheduleRenewal(refresh_period_, generation_);  // a lock was taken: keep it fresh
    } else if (new_level == LOCK_NONE) {
        ++generation_;  // the released lock's refresh chain ends at its next run
    }
    level_ = new_level;
    // Any change counts as a refresh, so a pending task that finds its period not yet over waits
    // out only the rest.
    last_refresh_ = GetCurrentTimeMs();
    return Common::Error();
}

Common::Error LockableFile::GetLockState(LockLevel& level, std::uint64_t& last_refresh) {
    Common::RecursiveMutexLocker hold(mutex_);
    if (lock_error_.Failed()) return lock_error_;
    level = level_;
    last_refresh = last_refresh_;
    return Common::Error();
}

void LockableFile::ThrowIfRenewalFailed() {
    Common::Error error;
    {
        Common::RecursiveMutexLocker hold(mutex_);
        error = lock_error_;
    }
    if (error.Failed()) error.Throw();
}

void LockableFile::ScheduleRenewal(std::uint64_t delay_ms, std::uint32_t generation) {
    task_group_.Submit([this, generation] { RenewLock(generation); }, static_cast<std::int64_t>(delay_ms));
}

void LockableFile::RenewLock(std::uint32_t generation) {
    // A level change in progress is not waited for: a worker of the shared
    // manager must not block; the next period tries again.
    if (!level_semaphore_.Wait(0)) {
        ScheduleRenewal(refresh_period_, generation);
        return;
    }
    SemaphoreReturn give_back(level_semaphore_);
    {
        Common::RecursiveMutexLocker hold(mutex_);
        if (generation != generation_) return;  // the lock it refreshed is gone
    }
    LockLevel level = LOCK_NONE;
    std::uint64_t last_refresh = 0;
    // A lock error ends the chain: nothing is scheduled again.
    if (GetLockState(level, last_refresh).Failed()) return;
    const std::uint64_t now = GetCurrentTimeMs();
    const std::uint64_t due = last_refresh + refresh_period_;
    // Example: a last refresh at 1000 ms with a 30000 ms period makes due 31000; a run at 20000
    // re-arms for 11000 ms.
    if (now < due) {
        // The level changed since this task was scheduled.
        ScheduleRenewal(due - now, generation);
        return;
    }
    try {
        // The storage call runs with the level slot held but mutex_ released, so readers of the
        // level are not held up.
        file()->RefreshLock(level);
    } catch (const Common::Error& error) {
        Common::RecursiveMutexLocker hold(mutex_);
        // The chain stops here. Later level changes fail with this error, and so does a GetSize
        // that must ask the storage file.
        lock_error_ = error;
        return;
    }
    Common::RecursiveMutexLocker hold(mutex_);
    last_refresh_ = GetCurrentTimeMs();
    ScheduleRenewal(refresh_period_, generation);
    lock_error_ = Common::Error();
}

FileBase::FileBase(std::shared_ptr<Environment> environment, std::u16string name, FileOpening opening)
    : LockableFile(std::move(environment), std::move(name), opening) {
    try {
        file()->GetSize(size_);
    } catch (const Common::Error& error) {
        if (opening == FileOpening::kExisting || error.Code() != Common::FileErrorCode::NotFound) throw;
        size_ = 0;  // made by the first flush
    }
    // Known from construction on, so GetSize answers from memory until InvalidateSize.
    size_known_ = true;
}

FileBase::~FileBase() = default;

std::uint64_t FileBase::GetSize() {
    {
        Common::RecursiveMutexLocker hold(size_mutex_);
        if (size_known_) return size_;
    }
    // A failed refresh is thrown before asking the storage file, so no fresh size is read after a
    // lost lock.
    ThrowIfRenewalFailed();
    std::uint64_t size = 0;
    file()->GetSize(size);
    Common::RecursiveMutexLocker hold(size_mutex_);
    size_ = size;
    size_known_ = true;
    return size;
}

void FileBase::InvalidateSize() {
    Common::RecursiveMutexLocker hold(size_mutex_);
    size_known_ = false;
}

void FileBase::SetSize(std::uint64_t size) {
    Common::RecursiveMutexLocker hold(size_mutex_);
    // Leaves size_known_ as it is: after InvalidateSize, the next GetSize still asks the storage
    // file.
    size_ = size;
}

std::shared_ptr<LockObj> MakeExclusiveLock(LockableFile& file) {
    // Captures the file by reference, hence the rule that the guard must not outlive it.
    std::function<LockLevel(LockLevel)> change = [&file](LockLevel level) { return file.ChangeLockLevel(level); };
    // saved is the level before the raise. From LOCK_NORMAL the guard later returns to
    // LOCK_NORMAL; from LOCK_NONE its release ends the refresh chain.
    const LockLevel saved = change(LOCK_EXCLUSIVE);
    return std::make_shared<LockObjImpl>(std::move(change), saved);
}

}  // namespace Storage
}  // namespace Network
