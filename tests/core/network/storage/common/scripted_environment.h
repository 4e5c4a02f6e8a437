#ifndef TESTS_CORE_NETWORK_STORAGE_COMMON_SCRIPTED_ENVIRONMENT_H
#define TESTS_CORE_NETWORK_STORAGE_COMMON_SCRIPTED_ENVIRONMENT_H

// An environment whose path operations answer from listings and entries
// the test sets, and write each call to a log ("ReadDirectory /c",
// "GetEntry /c/f", "RenameFile /a /b", ...). Files open over a memory store
// (storage_double.h), so the stored-file adapters work on them. Any path
// operation can be made to fail or be held at a gate. Thread-safe.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/network/storage/common/dir_entry.h"
#include "core/network/storage/common/rest/environment.h"
#include "tests/core/network/storage/common/storage_double.h"

namespace Network {
namespace Storage {
namespace Testing {

class ScriptedEnvironment final : public Environment, public Settings {
public:
    ScriptedEnvironment();

    // ReadDirectory of the path answers these entries; a path without a
    // listing answers 0x40011.
    void SetListing(const std::u16string& path, DirectoryEntryMap entries);
    // GetEntry of the path answers the entry; a path without one answers
    // 0x40011.
    void SetEntry(const std::u16string& path, DirEntry entry);
    void EraseEntry(const std::u16string& path);
    // Every later call of this operation ("ReadDirectory", "GetEntry",
    // "RemoveFile", ...) on this path (any path when empty) throws the
    // code; 0 ends that.
    void Fail(const std::string& operation, const std::u16string& path, Common::ErrorCode code);
    // Calls of this operation on this path wait at the gate until it is
    // opened (after they were logged).
    std::shared_ptr<ZovTesting::Gate> Hold(const std::string& operation, const std::u16string& path);
    // GetDriveSize answers these instead of 0x4000e.
    void AnswerDriveSize(std::uint64_t total, std::uint64_t free, std::uint64_t available);

    std::vector<std::string> Calls() const;
    void ClearCalls();
    // How many calls start with this text.
    int Count(const std::string& prefix) const;
    MemoryStore& store() { return *store_; }

    void ReadDirectory(const std::u16string& path, DirectoryEntryMap& entries) override;
    DirEntry GetEntry(const std::u16string& path) override;
    void RemoveFile(const std::u16string& path) override;
    void RenameFile(const std::u16string& source, const std::u16string& target) override;
    void GetDriveSize(std::uint64_t& total, std::uint64_t& free, std::uint64_t& available) override;
    std::shared_ptr<File> OpenFile(const std::u16string& path, bool truncate) override;
    // Logged as "OpenNewFile <path>"; the memory store has no create
    // condition: the file is opened as with truncate.
    std::shared_ptr<File> OpenNewFile(const std::u16string& path) override;
    void MakeDirectory(const std::u16string& path) override;
    void RemoveDirectory(const std::u16string& path) override;
    Settings& GetSettings() override { return *this; }
    std::shared_ptr<TaskManager> GetTaskManager() override { return manager_; }
    std::uint64_t GetLockPeriod() override { return 180000; }
    std::uint64_t GetSizeUpdatePeriod() override { return 600000; }

    // The protocol operations: never used by a directory; 0x4000e.
    void CreateContainer(const std::string&, bool) override;
    void RemoveContainer(const std::string&) override;
    std::shared_ptr<File> OpenFile(const std::string&, const std::string&, bool, bool) override;
    std::u16string GetBaseFolder() override { return std::u16string(); }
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
    // Logs the call and throws its injected failure.
    void Enter(const std::string& operation, const std::u16string& path, const std::string& line);

    mutable std::mutex mutex_;
    std::map<std::u16string, DirectoryEntryMap> listings_;
    std::map<std::u16string, DirEntry> entries_;
    std::map<std::string, Common::ErrorCode> failures_;  // "operation path"
    std::map<std::string, std::shared_ptr<ZovTesting::Gate>> gates_;  // "operation path"
    std::vector<std::string> calls_;
    bool drive_size_answered_ = false;
    std::uint64_t drive_size_[3] = {0, 0, 0};
    std::shared_ptr<MemoryStore> store_;
    std::shared_ptr<ManualTaskManager> manager_;
};

}  // namespace Testing
}  // namespace Storage
}  // namespace Network

#endif
