/*
 * Implements the in-memory objects, storage files, manual task manager and environment that tests
 * place beneath the stored-file adapters. A TestEnvironment opens MemoryStorageFile objects over
 * one shared MemoryStore. Every file call except the destructor's "Release" first goes through
 * MemoryStore::Enter, which logs a short line, waits at any gate set with Hold and throws any
 * failure set with FailNext; only then does it touch the object's data. Appends reach the store at
 * once, but an object counts as existing only after Put or a Flush. ManualTaskManager keeps posted
 * tasks until the test runs them one at a time.
 */
#include "tests/core/network/storage/common/storage_double.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Network {
namespace Storage {
namespace Testing {

namespace {

constexpr char kSource[] = "tests/storage_double";

// Each error carries kSource and the throwing function's name, so a test can tell which call
// threw. Being noreturn lets the value-returning methods below end in a call to it.
[[noreturn]] void Throw(Common::ErrorCode code, const char* function) {
    Common::MakeFileError(code, Common::MakeErrorLocation(kSource, function, 1)).Throw();
}

std::string Text(std::uint64_t value) { return std::to_string(value); }

}  // namespace

void MemoryStore::Put(const std::u16string& path, const std::string& data) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Replaces any earlier data and marks the object as existing, even if it was only appended to
    // before.
    objects_[path] = Object{true, data};
}

bool MemoryStore::Exists(const std::u16string& path) const {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = objects_.find(path);
    // An object that has only been appended to, and not yet flushed, is known to the map but not
    // existing, so this answers false for it.
    return found != objects_.end() && found->second.exists;
}

std::string MemoryStore::Data(const std::u16string& path) const {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = objects_.find(path);
    // Unlike Read, this never throws: it answers appended but unflushed data as it is, and an
    // empty string for an unknown path.
    return found == objects_.end() ? std::string() : found->second.data;
}

std::vector<std::string> MemoryStore::Log() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return log_;
}

void MemoryStore::ClearLog() {
    std::lock_guard<std::mutex> hold(mutex_);
    log_.clear();
}

int MemoryStore::Count(const std::string& prefix) const {
    std::lock_guard<std::mutex> hold(mutex_);
    // For a line shorter than the prefix, compare covers only the whole line and answers nonzero,
    // so that line is not counted. An empty prefix counts every line.
    return static_cast<int>(std::count_if(log_.begin(), log_.end(), [&](const std::string& line) {
        return line.compare(0, prefix.size(), prefix) == 0;
    }));
}

void MemoryStore::FailNext(StorageCall call, Common::ErrorCode code, int times) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Replaces any pending failure of this kind. Once times reaches zero the entry stays in the
    // map but no longer throws.
    failures_[call] = Failure{code, times};
}

std::shared_ptr<ZovTesting::Gate> MemoryStore::Hold(StorageCall call) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto gate = std::make_shared<ZovTesting::Gate>();
    // A later Hold of the same kind replaces this gate, so calls stop waiting on the earlier one.
    gates_[call] = gate;
    return gate;
}

void MemoryStore::LimitReads(std::uint64_t bytes_per_call) {
    std::lock_guard<std::mutex> hold(mutex_);
    // The default is the largest uint64, which means no limit. With 0, every read answers 0 bytes.
    read_limit_ = bytes_per_call;
}

void MemoryStore::AnswerAllocInfo(std::uint64_t granularity, std::uint64_t unit, std::vector<std::uint64_t> entries) {
    std::lock_guard<std::mutex> hold(mutex_);
    // From now on AllocInfo answers true, so GetAllocInfo returns these values instead of throwing
    // NotSupported.
    alloc_answer_ = true;
    granularity_ = granularity;
    unit_ = unit;
    entries_ = std::move(entries);
}

void MemoryStore::SupportSwap(std::vector<std::uint8_t> context) {
    std::lock_guard<std::mutex> hold(mutex_);
    swap_supported_ = true;
    swap_context_ = std::move(context);
}

void MemoryStore::Note(const std::string& line) {
    std::lock_guard<std::mutex> hold(mutex_);
    log_.push_back(line);
}

void MemoryStore::Enter(StorageCall call, const std::string& line) {
    std::shared_ptr<ZovTesting::Gate> gate;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // The line is logged before the gate, so a test can see that a held call has arrived while
        // it still waits.
        log_.push_back(line);
        auto found = gates_.find(call);
        if (found != gates_.end()) gate = found->second;
    }
    // The gate is passed without holding the mutex, so other threads can use the store while this
    // call is held.
    if (gate != nullptr) gate->Pass();
    Common::ErrorCode code = 0;
    {
        // The failure is looked up only after the gate, so a FailNext set while a call waits still
        // applies to that call.
        std::lock_guard<std::mutex> hold(mutex_);
        auto found = failures_.find(call);
        if (found != failures_.end() && found->second.times > 0) {
            code = found->second.code;
            --found->second.times;
        }
    }
    if (code != 0) Throw(code, "Enter");
}

void MemoryStore::Append(const std::u16string& path, const std::string& bytes, bool truncate) {
    std::lock_guard<std::mutex> hold(mutex_);
    Object& object = objects_[path];
    // Example: with truncate over "abc", appending "x" leaves "x". The object's exists flag is
    // untouched, so a new object stays missing for Read until it is flushed or Put.
    if (truncate) object.data.clear();
    object.data += bytes;
}

void MemoryStore::MarkStored(const std::u16string& path, bool truncate) {
    std::lock_guard<std::mutex> hold(mutex_);
    Object& object = objects_[path];
    if (truncate) object.data.clear();
    // An empty or new object flushed without appends becomes an existing empty object.
    object.exists = true;
}

std::string MemoryStore::Read(const std::u16string& path) const {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = objects_.find(path);
    // Throw is noreturn, so an object that is missing or not yet stored never reaches the return.
    if (found == objects_.end() || !found->second.exists) Throw(Common::FileErrorCode::NotFound, "Read");
    return found->second.data;
}

std::uint64_t MemoryStore::read_limit() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return read_limit_;
}

bool MemoryStore::AllocInfo(std::uint64_t& granularity, std::uint64_t& unit,
                            std::vector<std::uint64_t>& entries) const {
    std::lock_guard<std::mutex> hold(mutex_);
    granularity = granularity_;
    unit = unit_;
    entries = entries_;
    return alloc_answer_;
}

bool MemoryStore::SwapContext(std::vector<std::uint8_t>& context) const {
    std::lock_guard<std::mutex> hold(mutex_);
    context = swap_context_;
    return swap_supported_;
}

MemoryStorageFile::MemoryStorageFile(std::shared_ptr<MemoryStore> store, std::u16string path, bool truncate)
    : store_(std::move(store)), path_(std::move(path)), truncate_(truncate) {}

// Note is used instead of Enter, so destruction is never held and never throws.
MemoryStorageFile::~MemoryStorageFile() { store_->Note("Release"); }

bool MemoryStorageFile::TakeTruncate() {
    std::lock_guard<std::mutex> hold(mutex_);
    // Answers true only once: exchange sets the flag to false and returns its old value. So only
    // the first append or flush that gets past Enter empties the object. If Enter throws, the
    // truncate stays pending.
    return std::exchange(truncate_, false);
}

void MemoryStorageFile::GetSize(std::uint64_t& size) {
    store_->Enter(StorageCall::GetSize, "GetSize");
    // Sizes the stored data, so a new object that has not been flushed throws NotFound here.
    size = store_->Read(path_).size();
}

void MemoryStorageFile::Lock(LockLevel old_level, LockLevel new_level) {
    // Logged as old>new, e.g. "Lock 3>1".
    store_->Enter(StorageCall::Lock, "Lock " + Text(old_level) + ">" + Text(new_level));
}

void MemoryStorageFile::Unlock(LockLevel old_level) { store_->Enter(StorageCall::Unlock, "Unlock " + Text(old_level)); }

void MemoryStorageFile::RefreshLock(LockLevel level) {
    store_->Enter(StorageCall::RefreshLock, "Refresh " + Text(level));
}

void MemoryStorageFile::AdviseSequentialRead(std::uint64_t offset, std::uint64_t length) {
    store_->Enter(StorageCall::Advise, "Advise " + Text(offset) + "+" + Text(length));
}

void MemoryStorageFile::Read(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t length, std::uint64_t& read,
                             bool no_read_ahead) {
    store_->Enter(StorageCall::Read, "Read " + Text(offset) + "+" + Text(length) + (no_read_ahead ? " direct" : ""));
    // Reads a copy of the whole object, so a missing or unflushed object throws NotFound before
    // any bytes are read.
    const std::string data = store_->Read(path_);
    read = 0;
    if (offset >= data.size()) return;
    // Example: 10 bytes stored, offset 4, length 10, limit 3 gives min(10, 6, 3) = 3. At offset 10
    // or past it, read stays 0.
    read = std::min({length, data.size() - offset, store_->read_limit()});
    std::memcpy(buffer, data.data() + offset, read);
}

void MemoryStorageFile::Append(const std::uint8_t* data, std::uint64_t length) {
    store_->Enter(StorageCall::Append, "Append " + Text(length));
    store_->Append(path_, std::string(reinterpret_cast<const char*>(data), length), TakeTruncate());
}

void MemoryStorageFile::Flush() {
    store_->Enter(StorageCall::Flush, "Flush");
    store_->MarkStored(path_, TakeTruncate());
}

void MemoryStorageFile::ApplySparse(const SparseRanges& ranges) {
    std::string line = "ApplySparse";
    // Each range is logged as "first-second"; the object's data is not changed.
    for (const auto& range : ranges) line += " " + Text(range.first) + "-" + Text(range.second);
    store_->Enter(StorageCall::ApplySparse, line);
}

void MemoryStorageFile::GetAllocInfo(std::uint64_t offset, std::uint64_t& granularity, std::uint64_t& unit,
                                     std::vector<std::uint64_t>& entries) {
    store_->Enter(StorageCall::GetAllocInfo, "GetAllocInfo " + Text(offset));
    // AllocInfo fills the outputs before it answers, so they hold the store's values even when
    // NotSupported is thrown. An injected failure from Enter comes before NotSupported.
    if (!store_->AllocInfo(granularity, unit, entries)) Throw(Common::FileErrorCode::NotSupported, "GetAllocInfo");
}

void MemoryStorageFile::GetSwapContentContext(std::vector<std::uint8_t>& context) {
    store_->Enter(StorageCall::GetSwapContentContext, "GetSwapContentContext");
    if (!store_->SwapContext(context)) Throw(Common::FileErrorCode::NotSupported, "GetSwapContentContext");
}

void MemoryStorageFile::SwapContent(const std::vector<std::uint8_t>& context) {
    store_->Enter(StorageCall::SwapContent, "SwapContent " + Text(context.size()));
    std::vector<std::uint8_t> ignored;
    // When swap is supported, this succeeds without touching the object's data; the context shows
    // only in the log, by its size.
    if (!store_->SwapContext(ignored)) Throw(Common::FileErrorCode::NotSupported, "SwapContent");
}

void ManualTaskManager::Post(const std::function<void()>& task) {
    // Empty tasks are dropped, so RunQueued never calls an empty function.
    if (!task) return;
    std::lock_guard<std::mutex> hold(mutex_);
    queued_.push_back(task);
}

std::uint64_t ManualTaskManager::PostDelayed(const std::function<void()>& task, std::int64_t delay_ms,
                                             std::set<std::uint64_t>* ids) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Recorded for every call, including immediate ones, so last_delay shows exactly what the
        // caller asked for.
        last_delay_ = delay_ms;
    }
    // A delay below 1 ms or an empty task goes to Post, so it is queued (or dropped if empty); the
    // answer is 0 and ids is left unchanged.
    if (delay_ms < 1 || !task) {
        Post(task);
        return 0;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    // Ids start at 1 and only grow, so 0 never names a delayed task, and map order is posting
    // order.
    const std::uint64_t id = ++last_id_;
    delayed_[id] = task;
    if (ids != nullptr) {
        // Drops ids whose tasks have already run or been cancelled, then adds the new one.
        // Example: ids {1, 2}, task 1 has run, this post gets id 3, so ids becomes {2, 3}.
        for (auto it = ids->begin(); it != ids->end();) it = delayed_.count(*it) ? std::next(it) : ids->erase(it);
        ids->insert(id);
    }
    return id;
}

std::uint64_t ManualTaskManager::Cancel(const std::set<std::uint64_t>& ids) {
    std::vector<std::function<void()>> removed;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        for (std::uint64_t id : ids) {
            auto found = delayed_.find(id);
            if (found == delayed_.end()) continue;
            // Removed tasks are kept until after the lock is released, so their captured objects
            // are destroyed outside the mutex. Unknown ids are skipped, and the answer counts only
            // the tasks that were actually removed.
            removed.push_back(std::move(found->second));
            delayed_.erase(found);
        }
    }
    return removed.size();
}

bool ManualTaskManager::RunQueued() {
    std::function<void()> task;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (queued_.empty()) return false;
        task = std::move(queued_.front());
        queued_.pop_front();
    }
    // Runs outside the lock, so the task may post or cancel again on this manager.
    task();
    return true;
}

bool ManualTaskManager::RunDelayed() {
    std::function<void()> task;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (delayed_.empty()) return false;
        // The map is ordered by id, so this takes the earliest posted task whatever its delay.
        task = std::move(delayed_.begin()->second);
        delayed_.erase(delayed_.begin());
    }
    task();
    return true;
}

std::size_t ManualTaskManager::Queued() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return queued_.size();
}

std::size_t ManualTaskManager::Delayed() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return delayed_.size();
}

std::int64_t ManualTaskManager::last_delay() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return last_delay_;
}

TestEnvironment::TestEnvironment(std::shared_ptr<MemoryStore> store, std::shared_ptr<TaskManager> manager,
                                 std::uint64_t lock_period_ms)
    : store_(std::move(store)), manager_(std::move(manager)), lock_period_ms_(lock_period_ms) {}

std::shared_ptr<File> TestEnvironment::OpenFile(const std::u16string& path, bool truncate) {
    // Enter comes first, so an injected Open failure throws before any file is made. The logged
    // line holds only the truncate flag, not the path.
    store_->Enter(StorageCall::Open, std::string("Open ") + (truncate ? "1" : "0"));
    return std::make_shared<MemoryStorageFile>(store_, path, truncate);
}

std::shared_ptr<File> TestEnvironment::OpenNewFile(const std::u16string&) {
    Throw(Common::FileErrorCode::NotSupported, "OpenNewFile");
}

void TestEnvironment::ReadDirectory(const std::u16string&, DirectoryEntryMap&) {
    Throw(Common::FileErrorCode::NotSupported, "ReadDirectory");
}
DirEntry TestEnvironment::GetEntry(const std::u16string&) { Throw(Common::FileErrorCode::NotSupported, "GetEntry"); }
void TestEnvironment::RemoveFile(const std::u16string&) { Throw(Common::FileErrorCode::NotSupported, "RemoveFile"); }
void TestEnvironment::RenameFile(const std::u16string&, const std::u16string&) {
    Throw(Common::FileErrorCode::NotSupported, "RenameFile");
}
void TestEnvironment::GetDriveSize(std::uint64_t&, std::uint64_t&, std::uint64_t&) {
    Throw(Common::FileErrorCode::NotSupported, "GetDriveSize");
}
void TestEnvironment::MakeDirectory(const std::u16string&) {
    Throw(Common::FileErrorCode::NotSupported, "MakeDirectory");
}
void TestEnvironment::RemoveDirectory(const std::u16string&) {
    Throw(Common::FileErrorCode::NotSupported, "RemoveDirectory");
}
void TestEnvironment::CreateContainer(const std::string&, bool) {
    Throw(Common::FileErrorCode::NotSupported, "CreateContainer");
}
void TestEnvironment::RemoveContainer(const std::string&) {
    Throw(Common::FileErrorCode::NotSupported, "RemoveContainer");
}
std::shared_ptr<File> TestEnvironment::OpenFile(const std::string&, const std::string&, bool, bool) {
    Throw(Common::FileErrorCode::NotSupported, "OpenFile");
}
std::u16string TestEnvironment::GetBaseFolder() { Throw(Common::FileErrorCode::NotSupported, "GetBaseFolder"); }
void TestEnvironment::CreateDirectory(const std::string&, const std::string&) {
    Throw(Common::FileErrorCode::NotSupported, "CreateDirectory");
}
void TestEnvironment::RemoveDirectory(const std::string&, const std::string&) {
    Throw(Common::FileErrorCode::NotSupported, "RemoveDirectory");
}
bool TestEnvironment::CheckExists(const std::string&, const std::string&) {
    Throw(Common::FileErrorCode::NotSupported, "CheckExists");
}
bool TestEnvironment::HasEntries(const std::string&, const std::string&) {
    Throw(Common::FileErrorCode::NotSupported, "HasEntries");
}
void TestEnvironment::CreateContainerEnumerator(DirectoryEntryMap&) {
    Throw(Common::FileErrorCode::NotSupported, "CreateContainerEnumerator");
}
void TestEnvironment::CreateFileEnumerator(DirectoryEntryMap&, const std::string&, const std::string&) {
    Throw(Common::FileErrorCode::NotSupported, "CreateFileEnumerator");
}
DirEntry TestEnvironment::GetDirectoryEntryForRegularFile(const std::string&, const std::string&) {
    Throw(Common::FileErrorCode::NotSupported, "GetDirectoryEntryForRegularFile");
}
bool TestEnvironment::DoesContainerExist(const std::string&) {
    Throw(Common::FileErrorCode::NotSupported, "DoesContainerExist");
}
bool TestEnvironment::DoesFileExist(const std::string&, const std::string&) {
    Throw(Common::FileErrorCode::NotSupported, "DoesFileExist");
}

Common::Error ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Common::Error& error) {
        // Only Common::Error is caught; any other exception passes through to the test.
        return error;
    }
    // A default Error stands for success.
    return Common::Error();
}

}  // namespace Testing
}  // namespace Storage
}  // namespace Network
