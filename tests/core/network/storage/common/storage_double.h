#ifndef TESTS_CORE_NETWORK_STORAGE_COMMON_STORAGE_DOUBLE_H
#define TESTS_CORE_NETWORK_STORAGE_COMMON_STORAGE_DOUBLE_H

// Stand-ins for what lies beneath the stored-file adapters: objects in
// memory behind storage files (network/storage/common/file.h), an
// environment that opens them by path, and a task manager that runs tasks
// only when the test says so.
//
// Every call on a storage file is written to the store's log as a short
// text ("Lock 3>1", "Read 0+10", "Read 0+10 direct", "Append 10", ...);
// calls can be made to fail and be held at a gate.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/network/storage/common/file.h"
#include "core/network/storage/common/rest/environment.h"
#include "core/network/storage/common/task.h"
#include "tests/support/memory_tree.h"

namespace Network {
namespace Storage {
namespace Testing {

// The calls that can be made to fail or be held.
enum class StorageCall {
    Open,
    GetSize,
    Lock,
    Unlock,
    RefreshLock,
    Advise,
    Read,
    Append,
    Flush,
    ApplySparse,
    GetAllocInfo,
    GetSwapContentContext,
    SwapContent,
};

// Objects by mounted path. An object exists once it was put or flushed;
// appends land in its data at once. Thread-safe.
class MemoryStore {
public:
    void Put(const std::u16string& path, const std::string& data);
    bool Exists(const std::u16string& path) const;
    std::string Data(const std::u16string& path) const;

    std::vector<std::string> Log() const;
    void ClearLog();
    // How many log lines start with this text.
    int Count(const std::string& prefix) const;

    // The next `times` calls of this kind fail with the code.
    void FailNext(StorageCall call, Common::ErrorCode code, int times = 1);
    // Calls of this kind wait at the gate until it is opened.
    std::shared_ptr<ZovTesting::Gate> Hold(StorageCall call);
    // Reads answer at most this many bytes per call.
    void LimitReads(std::uint64_t bytes_per_call);
    // GetAllocInfo answers this instead of 0x4000e.
    void AnswerAllocInfo(std::uint64_t granularity, std::uint64_t unit, std::vector<std::uint64_t> entries);
    // GetSwapContentContext answers this instead of 0x4000e, and
    // SwapContent succeeds.
    void SupportSwap(std::vector<std::uint8_t> context);

    // For the files: logs the line, passes the gate of the call, throws an
    // injected failure.
    void Enter(StorageCall call, const std::string& line);
    // Logs the line only.
    void Note(const std::string& line);
    void Append(const std::u16string& path, const std::string& bytes, bool truncate);
    void MarkStored(const std::u16string& path, bool truncate);
    // Throws 0x40011 when missing.
    std::string Read(const std::u16string& path) const;
    std::uint64_t read_limit() const;
    bool AllocInfo(std::uint64_t& granularity, std::uint64_t& unit, std::vector<std::uint64_t>& entries) const;
    bool SwapContext(std::vector<std::uint8_t>& context) const;

private:
    struct Object {
        bool exists = false;
        std::string data;
    };
    struct Failure {
        Common::ErrorCode code;
        int times;
    };

    mutable std::mutex mutex_;
    std::map<std::u16string, Object> objects_;
    std::vector<std::string> log_;
    std::map<StorageCall, Failure> failures_;
    std::map<StorageCall, std::shared_ptr<ZovTesting::Gate>> gates_;
    std::uint64_t read_limit_ = ~std::uint64_t{0};
    bool alloc_answer_ = false;
    std::uint64_t granularity_ = 0;
    std::uint64_t unit_ = 0;
    std::vector<std::uint64_t> entries_;
    bool swap_supported_ = false;
    std::vector<std::uint8_t> swap_context_;
};

// One object of the store as a storage file. With truncate, the first
// append or flush empties the object. Logs "Release" when destroyed.
class MemoryStorageFile final : public File {
public:
    MemoryStorageFile(std::shared_ptr<MemoryStore> store, std::u16string path, bool truncate);
    ~MemoryStorageFile() override;

    void GetSize(std::uint64_t& size) override;
    void Lock(LockLevel old_level, LockLevel new_level) override;
    void Unlock(LockLevel old_level) override;
    void RefreshLock(LockLevel level) override;
    void AdviseSequentialRead(std::uint64_t offset, std::uint64_t length) override;
    void Read(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t length, std::uint64_t& read,
              bool no_read_ahead) override;
    void Append(const std::uint8_t* data, std::uint64_t length) override;
    void Flush() override;
    void ApplySparse(const SparseRanges& ranges) override;
    void GetAllocInfo(std::uint64_t offset, std::uint64_t& granularity, std::uint64_t& unit,
                      std::vector<std::uint64_t>& entries) override;
    void GetSwapContentContext(std::vector<std::uint8_t>& context) override;
    void SwapContent(const std::vector<std::uint8_t>& context) override;

private:
    bool TakeTruncate();

    std::shared_ptr<MemoryStore> store_;
    std::u16string path_;
    std::mutex mutex_;
    bool truncate_;  // guarded by mutex_
};

// Keeps what is posted until the test runs it. Thread-safe.
class ManualTaskManager final : public TaskManager {
public:
    void Post(const std::function<void()>& task) override;
    std::uint64_t PostDelayed(const std::function<void()>& task, std::int64_t delay_ms,
                              std::set<std::uint64_t>* ids) override;
    std::uint64_t Cancel(const std::set<std::uint64_t>& ids) override;
    void SetThreadCount(std::uint64_t) override {}
    void ExpediteDelayed() override {}

    // Runs the oldest queued task on the calling thread; false when none.
    bool RunQueued();
    // Runs the delayed task with the lowest id now, due or not; false when
    // none waits.
    bool RunDelayed();
    std::size_t Queued() const;
    std::size_t Delayed() const;
    // The delay of the last PostDelayed call.
    std::int64_t last_delay() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queued_;
    std::map<std::uint64_t, std::function<void()>> delayed_;
    std::uint64_t last_id_ = 0;
    std::int64_t last_delay_ = -1;
};

// An environment over a memory store: OpenFile by path opens a
// MemoryStorageFile (logging "Open <truncate>"); the settings give the lock
// period; every other operation throws 0x4000e.
class TestEnvironment final : public Environment, public Settings {
public:
    TestEnvironment(std::shared_ptr<MemoryStore> store, std::shared_ptr<TaskManager> manager,
                    std::uint64_t lock_period_ms = 180000);

    std::shared_ptr<File> OpenFile(const std::u16string& path, bool truncate) override;
    std::shared_ptr<File> OpenNewFile(const std::u16string&) override;
    Settings& GetSettings() override { return *this; }
    std::shared_ptr<TaskManager> GetTaskManager() override { return manager_; }
    std::uint64_t GetLockPeriod() override { return lock_period_ms_; }
    std::uint64_t GetSizeUpdatePeriod() override { return 600000; }

    void ReadDirectory(const std::u16string&, DirectoryEntryMap&) override;
    DirEntry GetEntry(const std::u16string&) override;
    void RemoveFile(const std::u16string&) override;
    void RenameFile(const std::u16string&, const std::u16string&) override;
    void GetDriveSize(std::uint64_t&, std::uint64_t&, std::uint64_t&) override;
    void MakeDirectory(const std::u16string&) override;
    void RemoveDirectory(const std::u16string&) override;
    void CreateContainer(const std::string&, bool) override;
    void RemoveContainer(const std::string&) override;
    std::shared_ptr<File> OpenFile(const std::string&, const std::string&, bool, bool) override;
    std::u16string GetBaseFolder() override;
    void CreateDirectory(const std::string&, const std::string&) override;
    void RemoveDirectory(const std::string&, const std::string&) override;
    bool CheckExists(const std::string&, const std::string&) override;
    bool HasEntries(const std::string&, const std::string&) override;
    void CreateContainerEnumerator(DirectoryEntryMap&) override;
    void CreateFileEnumerator(DirectoryEntryMap&, const std::string&, const std::string&) override;
    DirEntry GetDirectoryEntryForRegularFile(const std::string&, const std::string&) override;
    bool DoesContainerExist(const std::string&) override;
    bool DoesFileExist(const std::string&, const std::string&) override;

private:
    std::shared_ptr<MemoryStore> store_;
    std::shared_ptr<TaskManager> manager_;
    std::uint64_t lock_period_ms_;
};

// The error a call throws; success when it throws none.
Common::Error ErrorOf(const std::function<void()>& call);

}  // namespace Testing
}  // namespace Storage
}  // namespace Network

#endif
