#include "core/network/storage/common/lock_storage.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "core/common/current_time.h"
#include "core/common/guid.h"
#include "core/common/recursive_mutex.h"
#include "core/common/text_conversion.h"
#include "core/common/trace.h"
#include "core/network/storage/common/lock_storage_internal.h"

namespace Network {
namespace Storage {

namespace {

using LockJournalInternal::kRecordBufferSize;
using LockJournalInternal::LockTable;
using LockJournalInternal::Site;

std::string TraceName(const std::u16string& name) {
    const std::unique_ptr<char[]> narrow = Common::NarrowToBytes(name.c_str());
    return narrow ? std::string(narrow.get()) : std::string();
}

// A new GUID text for the own journal's name.
std::u16string MakeLockGuid() {
    Common::Guid guid{};
    if (Common::GenerateGuid(&guid, 0) == 0) {
        Common::Trace(Site("MakeLockName", 174), "Unable to create GUID!");
        Common::MakeFileError(Common::FileErrorCode::CreateFailed, Site("MakeLockName", 175)).Throw();
    }
    std::u16string text;
    for (const char c : Common::FormatGuidString(guid)) text.push_back(static_cast<char16_t>(c));
    return text;
}

constexpr char16_t kJournalSuffix[] = u".lockstorage";
// Stands between the prefix and the GUID while the own journal is being
// made. It is no GUID character, so the scan of a client of the same prefix
// (or of any prefix but one ending in this very mark) passes the name over.
constexpr char16_t kUnfinishedMark = u'~';

class FileBasedLockStorage final : public LockStorage {
public:
    FileBasedLockStorage(rio_dir& directory, const std::u16string& prefix, std::int64_t expiry_ms)
        : expiry_ms_(expiry_ms) {
        LockJournalInternal::ScanLockDirectory(directory, prefix, expiry_ms, stale_locks_);

        const std::u16string guid = MakeLockGuid();
        const std::u16string name = prefix + guid + kJournalSuffix;
        Common::Trace(Site("FileBasedLockStorage", 154), "Creating lock storage in file '%s'",
                      TraceName(name).c_str());
        // Created and locked exclusively as a whole without waiting, under a
        // name that scans pass over; it takes its own name only once locked,
        // and other clients' scans, in this process or another, then skip
        // it. A scan that opened it between the create and the lock would
        // hold a shared lock, and the exclusive one would be refused.
        const std::u16string unfinished = prefix + kUnfinishedMark + guid + kJournalSuffix;
        journal_.reset(directory.CreateIO(unfinished.c_str(), false, nullptr));
        if (!journal_ || directory.failed()) {
            Abandon(directory, unfinished, Common::Error::TakeError(directory.last_error()), 158,
                    "Failed to create lock storage");
        }
        journal_->Lock(0, 1, true);
        if (journal_->failed()) {
            Abandon(directory, unfinished, Common::Error::TakeError(journal_->last_error()), 164,
                    "Unable to obtain exclusive lock on lock storage");
        }
        directory.Rename(unfinished.c_str(), name.c_str());
        if (directory.failed()) {
            Abandon(directory, unfinished, Common::Error::TakeError(directory.last_error()), 158,
                    "Failed to create lock storage");
        }
    }

    ~FileBasedLockStorage() override {
        journal_->Unlock(0, 1);
        if (journal_->failed()) {
            Common::Trace(Site("~FileBasedLockStorage", 199), "Unable to release exclusive lock on lock storage: %s",
                          Common::ErrorToString(Common::Error::TakeError(journal_->last_error())).c_str());
        }
        // The journal is closed, not removed: a later client's scan removes
        // it once it is old.
    }

    FileBasedLockStorage(const FileBasedLockStorage&) = delete;
    FileBasedLockStorage& operator=(const FileBasedLockStorage&) = delete;

    Common::Error Lock(const std::string& file_name, const std::string& lock_id) override {
        return Record("LOCK", file_name, lock_id);
    }

    Common::Error Unlock(const std::string& file_name, const std::string& lock_id) override {
        return Record("UNLOCK", file_name, lock_id);
    }

    std::vector<std::string> GetStaleLocks(const std::string& file_name) override {
        std::vector<std::string> recent;
        std::lock_guard<Common::RecursiveMutex> hold(table_mutex_);
        const auto file = stale_locks_.find(file_name);
        if (file == stale_locks_.end()) return recent;
        const std::int64_t oldest_kept = static_cast<std::int64_t>(Common::CurrentTimeMs()) - expiry_ms_;
        for (const auto& lock : file->second) {
            if (lock.second > oldest_kept) recent.push_back(lock.first);
        }
        // Answered once: the file is forgotten whatever was answered.
        stale_locks_.erase(file);
        return recent;
    }

private:
    // A journal that failed half-way: the failure is traced, the journal
    // closed and its name removed (no scan would ever remove it), and the
    // failure thrown.
    [[noreturn]] void Abandon(rio_dir& directory, const std::u16string& unfinished, const Common::Error& error,
                              std::uint32_t line, const char* what) {
        Common::Trace(Site("FileBasedLockStorage", line), "%s: %s", what, Common::ErrorToString(error).c_str());
        journal_.reset();
        directory.Remove(unfinished.c_str());
        directory.last_error() = Common::Error();
        error.Throw();
    }

    Common::Error Record(const char* command, const std::string& file_name, const std::string& lock_id) {
        char text[kRecordBufferSize];
        const int length = std::snprintf(text, sizeof text, "%s\t%lld\t%s\t%s\n", command,
                                         static_cast<long long>(Common::CurrentTimeMs()), file_name.c_str(),
                                         lock_id.c_str());
        return SaveEntry(text, length);
    }

    // Appends one formatted record; length is what the formatting answered.
    Common::Error SaveEntry(const char* text, int length) {
        if (length < 0) {
            return Common::MakeFileError(Common::FileErrorCode::WriteFailed, Site("SaveEntry", 226));
        }
        // A record cut to the buffer could name another file, or another
        // lock: it is refused whole.
        if (static_cast<std::size_t>(length) >= kRecordBufferSize) {
            return Common::MakeFileError(Common::FileErrorCode::WriteFailed, Site("SaveEntry", 228));
        }
        std::lock_guard<Common::RecursiveMutex> hold(journal_mutex_);
        const auto size = static_cast<std::uint64_t>(length);
        std::uint64_t done = 0;
        journal_->Write(text, size, &done);
        if (!journal_->failed() && done < size) {
            journal_->last_error() = Common::MakeFileError(
                Common::FileErrorCode::DiskFull, Common::MakeErrorLocation("core/include/file/file", "Write", 41));
        }
        Common::Error error = Common::Error::TakeError(journal_->last_error());
        if (error.Failed()) {
            Common::Trace(Site("SaveEntry", 231), "Failed to store record in lock journal: %s",
                          Common::ErrorToString(error).c_str());
        }
        return error;
    }

    Common::RecursiveMutex table_mutex_;
    LockTable stale_locks_;
    Common::RecursiveMutex journal_mutex_;
    std::unique_ptr<ro_file> journal_;
    std::int64_t expiry_ms_;
};

}  // namespace

std::shared_ptr<LockStorage> CreateLockStorage(std::unique_ptr<rio_dir> lock_directory,
                                               const std::u16string& prefix, std::int64_t expiry_ms) {
    // The directory is released on the way out, thrown error or not.
    return std::make_shared<FileBasedLockStorage>(*lock_directory, prefix, expiry_ms);
}

}  // namespace Storage
}  // namespace Network
