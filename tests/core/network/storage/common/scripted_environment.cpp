/*
 * Implements a scripted storage environment for tests. Listings, entries, the drive size and
 * injected failures are set up ahead. Every path operation records a line, may wait on a gate, and
 * may throw a scripted error through Enter. Files open on one shared MemoryStore, while every
 * container-and-name operation throws NotSupported. All scripted state is guarded by mutex_, and
 * Enter releases the lock before it passes a gate or throws, so a held call does not keep other
 * threads from scripting or reading calls.
 */
#include "tests/core/network/storage/common/scripted_environment.h"

#include <algorithm>
#include <utility>

#include "core/network/storage/common/rest/utility.h"

namespace Network {
namespace Storage {
namespace Testing {

namespace {

constexpr char kSource[] = "tests/scripted_environment";

// Raises a file error located in kSource under the given function, used for answers the script
// does not hold.
[[noreturn]] void Throw(Common::ErrorCode code, const char* function) {
    Common::MakeFileError(code, Common::MakeErrorLocation(kSource, function, 1)).Throw();
}

}  // namespace

// Every file opened through this environment is made on this one store.
ScriptedEnvironment::ScriptedEnvironment()
    : store_(std::make_shared<MemoryStore>()), manager_(std::make_shared<ManualTaskManager>()) {}

// A listing set again for the same path replaces the earlier one.
void ScriptedEnvironment::SetListing(const std::u16string& path, DirectoryEntryMap entries) {
    std::lock_guard<std::mutex> hold(mutex_);
    listings_[path] = std::move(entries);
}

void ScriptedEnvironment::SetEntry(const std::u16string& path, DirEntry entry) {
    std::lock_guard<std::mutex> hold(mutex_);
    entries_[path] = entry;
}

void ScriptedEnvironment::EraseEntry(const std::u16string& path) {
    std::lock_guard<std::mutex> hold(mutex_);
    entries_.erase(path);
}

// Failures are keyed "operation path". An empty path gives the key "operation " with a trailing
// space, which Enter matches for any path. A code of 0 removes the scripted failure instead of
// storing it.
void ScriptedEnvironment::Fail(const std::string& operation, const std::u16string& path, Common::ErrorCode code) {
    std::lock_guard<std::mutex> hold(mutex_);
    const std::string key = operation + " " + ToUtf8(path);
    if (code == 0) {
        failures_.erase(key);
    } else {
        failures_[key] = code;
    }
}

// A later Hold for the same operation and path replaces the earlier gate. The gate stays in place,
// so every later matching call passes it too.
std::shared_ptr<ZovTesting::Gate> ScriptedEnvironment::Hold(const std::string& operation,
                                                             const std::u16string& path) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto gate = std::make_shared<ZovTesting::Gate>();
    gates_[operation + " " + ToUtf8(path)] = gate;
    return gate;
}

// Until this is called, GetDriveSize throws NotSupported.
void ScriptedEnvironment::AnswerDriveSize(std::uint64_t total, std::uint64_t free, std::uint64_t available) {
    std::lock_guard<std::mutex> hold(mutex_);
    drive_size_answered_ = true;
    drive_size_[0] = total;
    drive_size_[1] = free;
    drive_size_[2] = available;
}

std::vector<std::string> ScriptedEnvironment::Calls() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return calls_;
}

void ScriptedEnvironment::ClearCalls() {
    std::lock_guard<std::mutex> hold(mutex_);
    calls_.clear();
}

// Matching is by prefix, so "OpenFile a" counts both "OpenFile a" and "OpenFile ab truncate".
int ScriptedEnvironment::Count(const std::string& prefix) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return static_cast<int>(std::count_if(calls_.begin(), calls_.end(), [&](const std::string& line) {
        return line.compare(0, prefix.size(), prefix) == 0;
    }));
}

// The call is recorded before any gate or failure applies, so a held or failing call still shows
// in Calls. A failure for the exact path wins over one for the whole operation. The gate is passed
// outside the lock and before the failure is thrown.
void ScriptedEnvironment::Enter(const std::string& operation, const std::u16string& path, const std::string& line) {
    Common::ErrorCode code = 0;
    std::shared_ptr<ZovTesting::Gate> gate;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        calls_.push_back(line);
        const auto held = gates_.find(operation + " " + ToUtf8(path));
        if (held != gates_.end()) gate = held->second;
        for (const std::string& key : {operation + " " + ToUtf8(path), operation + " "}) {
            const auto failure = failures_.find(key);
            if (failure != failures_.end()) {
                code = failure->second;
                break;
            }
        }
    }
    if (gate != nullptr) gate->Pass();
    if (code != 0) {
        Common::Error(code, Common::MakeErrorLocation(kSource, "Injected", 1)).Throw();
    }
}

// The output is cleared before Enter, so a failing call leaves it empty. A path without a scripted
// listing gives NotFound.
void ScriptedEnvironment::ReadDirectory(const std::u16string& path, DirectoryEntryMap& entries) {
    entries.clear();
    Enter("ReadDirectory", path, "ReadDirectory " + ToUtf8(path));
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = listings_.find(path);
    if (found == listings_.end()) Throw(Common::FileErrorCode::NotFound, "ReadDirectory");
    entries = found->second;
}

DirEntry ScriptedEnvironment::GetEntry(const std::u16string& path) {
    Enter("GetEntry", path, "GetEntry " + ToUtf8(path));
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = entries_.find(path);
    if (found == entries_.end()) Throw(Common::FileErrorCode::NotFound, "GetEntry");
    return found->second;
}

// Only recorded and open to injected failures; the store is not changed.
void ScriptedEnvironment::RemoveFile(const std::u16string& path) {
    Enter("RemoveFile", path, "RemoveFile " + ToUtf8(path));
}

void ScriptedEnvironment::RenameFile(const std::u16string& source, const std::u16string& target) {
    Enter("RenameFile", source, "RenameFile " + ToUtf8(source) + " " + ToUtf8(target));
}

void ScriptedEnvironment::GetDriveSize(std::uint64_t& total, std::uint64_t& free, std::uint64_t& available) {
    Enter("GetDriveSize", u"", "GetDriveSize");
    std::lock_guard<std::mutex> hold(mutex_);
    if (!drive_size_answered_) Throw(Common::FileErrorCode::NotSupported, "GetDriveSize");
    total = drive_size_[0];
    free = drive_size_[1];
    available = drive_size_[2];
}

// The line records whether truncate was asked for, so tests can tell the two kinds of open apart.
std::shared_ptr<File> ScriptedEnvironment::OpenFile(const std::u16string& path, bool truncate) {
    Enter("OpenFile", path, "OpenFile " + ToUtf8(path) + (truncate ? " truncate" : ""));
    return std::make_shared<MemoryStorageFile>(store_, path, truncate);
}

std::shared_ptr<File> ScriptedEnvironment::OpenNewFile(const std::u16string& path) {
    Enter("OpenNewFile", path, "OpenNewFile " + ToUtf8(path));
    return std::make_shared<MemoryStorageFile>(store_, path, true);
}

void ScriptedEnvironment::MakeDirectory(const std::u16string& path) {
    Enter("MakeDirectory", path, "MakeDirectory " + ToUtf8(path));
}

void ScriptedEnvironment::RemoveDirectory(const std::u16string& path) {
    Enter("RemoveDirectory", path, "RemoveDirectory " + ToUtf8(path));
}

// None of the container-and-name operations is scripted; each throws NotSupported.
void ScriptedEnvironment::CreateContainer(const std::string&, bool) {
    Throw(Common::FileErrorCode::NotSupported, "CreateContainer");
}
void ScriptedEnvironment::RemoveContainer(const std::string&) {
    Throw(Common::FileErrorCode::NotSupported, "RemoveContainer");
}
std::shared_ptr<File> ScriptedEnvironment::OpenFile(const std::string&, const std::string&, bool, bool) {
    Throw(Common::FileErrorCode::NotSupported, "OpenFile");
}
void ScriptedEnvironment::CreateDirectory(const std::string&, const std::string&) {
    Throw(Common::FileErrorCode::NotSupported, "CreateDirectory");
}
void ScriptedEnvironment::RemoveDirectory(const std::string&, const std::string&) {
    Throw(Common::FileErrorCode::NotSupported, "RemoveDirectory");
}
bool ScriptedEnvironment::CheckExists(const std::string&, const std::string&) {
    Throw(Common::FileErrorCode::NotSupported, "CheckExists");
}
bool ScriptedEnvironment::HasEntries(const std::string&, const std::string&) {
    Throw(Common::FileErrorCode::NotSupported, "HasEntries");
}
void ScriptedEnvironment::CreateContainerEnumerator(DirectoryEntryMap&) {
    Throw(Common::FileErrorCode::NotSupported, "CreateContainerEnumerator");
}
void ScriptedEnvironment::CreateFileEnumerator(DirectoryEntryMap&, const std::string&, const std::string&) {
    Throw(Common::FileErrorCode::NotSupported, "CreateFileEnumerator");
}
DirEntry ScriptedEnvironment::GetDirectoryEntryForRegularFile(const std::string&, const std::string&) {
    Throw(Common::FileErrorCode::NotSupported, "GetDirectoryEntryForRegularFile");
}
bool ScriptedEnvironment::DoesContainerExist(const std::string&) {
    Throw(Common::FileErrorCode::NotSupported, "DoesContainerExist");
}
bool ScriptedEnvironment::DoesFileExist(const std::string&, const std::string&) {
    Throw(Common::FileErrorCode::NotSupported, "DoesFileExist");
}

}  // namespace Testing
}  // namespace Storage
}  // namespace Network
