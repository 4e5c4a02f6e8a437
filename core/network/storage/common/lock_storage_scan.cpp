// The start-up scan of the lock directory: other clients' journals, removed
// when old, read when young; a journal whose owner lives is locked and
// skipped.
#include <memory>
#include <string>
#include <utility>

#include "core/common/current_time.h"
#include "core/common/error.h"
#include "core/common/guid.h"
#include "core/common/text_conversion.h"
#include "core/common/trace.h"
#include "core/file/unix/posixsp.h"
#include "core/network/storage/common/lock_storage_internal.h"

namespace Network {
namespace Storage {
namespace LockJournalInternal {

namespace {

constexpr std::size_t kGuidLength = 36;

// The name as trace text: each UTF-16 unit cut to its low byte.
std::string TraceName(const char16_t* name) {
    const std::unique_ptr<char[]> narrow = Common::NarrowToBytes(name);
    return narrow ? std::string(narrow.get()) : std::string();
}

std::string ErrorText(Common::Error& holder) {
    return Common::ErrorToString(Common::Error::TakeError(holder));
}

void AddUnlockToMap(LockTable& locks, const std::string& file_name, const std::string& lock_id) {
    const auto file = locks.find(file_name);
    if (file == locks.end()) {
        Common::Trace(Site("AddUnlockToMap", 355), "Unable to process unlock: nothing is known about file '%s'",
                      file_name.c_str());
        return;
    }
    // An unlock removes the lock whichever of the two came later; the
    // file's entry stays, even when empty.
    if (file->second.erase(lock_id) == 0) {
        Common::Trace(Site("AddUnlockToMap", 362),
                      "Unable to process unlock: nothing is known about lock '%s', file '%s'", lock_id.c_str(),
                      file_name.c_str());
    }
}

// One candidate entry: open and lock it, then remove it when it is older
// than the limit, else read it. Every failure is traced and skips it.
void VisitJournal(rio_dir& directory, i_dir::iterator& entry, std::int64_t oldest_kept, LockTable& locks,
                  LockTable& unlocks) {
    const char16_t* name = entry.GetName();
    const std::string trace_name = TraceName(name);

    // Only a regular file is read: never through a link, never a FIFO.
    // Without range locking the open takes a shared lock on the whole file
    // without waiting, which the exclusive lock of a living owner refuses.
    std::unique_ptr<i_file> opened(OpenRegularI(directory, &entry, false));
    if (!opened || directory.failed()) {
        Common::Trace(Site("FileBasedLockStorage", 103), "Unable to open file '%s': %s, skipping",
                      trace_name.c_str(), ErrorText(directory.last_error()).c_str());
        return;
    }
    auto* journal = dynamic_cast<ri_file*>(opened.get());
    if (journal == nullptr) {
        Common::Trace(Site("FileBasedLockStorage", 110), "Unable to lock file '%s': %s, skipping",
                      trace_name.c_str(),
                      Common::ErrorToString(Common::MakeFileError(Common::FileErrorCode::NotSupported,
                                                                  Site("FileBasedLockStorage", 111)))
                          .c_str());
        return;
    }
    journal->LockShared(0, 1, false);
    if (journal->failed()) {
        Common::Trace(Site("FileBasedLockStorage", 110), "Unable to lock file '%s': %s, skipping",
                      trace_name.c_str(), ErrorText(journal->last_error()).c_str());
        return;
    }

    std::unique_ptr<i_dir::iterator> self(directory.GetIterator(name));
    if (!self || directory.failed()) {
        Common::Trace(Site("FileBasedLockStorage", 119), "Unable to obtain iterator for file '%s': %s, skipping",
                      trace_name.c_str(), ErrorText(directory.last_error()).c_str());
        return;
    }
    if (self->GetModificationTime() < oldest_kept) {
        journal->Unlock(0, 1);
        opened.reset();
        Common::Trace(Site("FileBasedLockStorage", 129), "Removing expired file '%s'", trace_name.c_str());
        directory.Remove(name);
        if (directory.failed()) {
            Common::Trace(Site("FileBasedLockStorage", 133), "Failed to remove expired file '%s': %s, skipping",
                          trace_name.c_str(), ErrorText(directory.last_error()).c_str());
        }
        return;
    }
    Common::Trace(Site("FileBasedLockStorage", 139), "Parsing lock storage '%s'", trace_name.c_str());
    LoadStaleLocks(*journal, locks, unlocks);
    journal->Unlock(0, 1);
}

}  // namespace

bool IsJournalName(const char16_t* name, const std::u16string& prefix) {
    if (name == nullptr) return false;
    const std::u16string text(name);
    if (text.size() < prefix.size() + kGuidLength || text.compare(0, prefix.size(), prefix) != 0) return false;
    for (std::size_t i = prefix.size(); i < text.size(); ++i) {
        if (text[i] >= 0x100) return false;
    }
    std::string guid;
    for (std::size_t i = 0; i < kGuidLength; ++i) guid.push_back(static_cast<char>(text[prefix.size() + i]));
    return Common::IsGuidString(guid.c_str()) != 0;
}

void ScanLockDirectory(rio_dir& directory, const std::u16string& prefix, std::int64_t expiry_ms,
                       LockTable& locks) {
    std::unique_ptr<i_dir::iterator> entry(directory.GetIterator());
    if (directory.failed()) {
        Common::Error error = Common::Error::TakeError(directory.last_error());
        Common::Trace(Site("FileBasedLockStorage", 89), "Unable to get iterator over lock directory: %s",
                      Common::ErrorToString(error).c_str());
        error.Throw();
    }
    if (!entry) return;

    // One time for the whole scan.
    const auto now = static_cast<std::int64_t>(Common::CurrentTimeMs());
    const std::int64_t oldest_kept = now - expiry_ms;
    LockTable unlocks;
    // The iterator's end, or any failure of it, ends the scan.
    for (; !entry->failed(); entry->Next()) {
        if (!IsJournalName(entry->GetName(), prefix)) continue;
        VisitJournal(directory, *entry, oldest_kept, locks, unlocks);
    }
    for (const auto& file : unlocks) {
        for (const auto& lock : file.second) AddUnlockToMap(locks, file.first, lock.first);
    }
}

}  // namespace LockJournalInternal
}  // namespace Storage
}  // namespace Network
