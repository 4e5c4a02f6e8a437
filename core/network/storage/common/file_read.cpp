/*
 * ReadOnlyFile forwards reads, sequential-read advice and allocation queries to the storage file
 * that FileBase holds through file(). Its lock calls go to FileBase's ChangeLockLevel.
 * MakeReadOnlyFile opens only an existing file and, when byte-range locking is off, hands it back
 * already holding a whole-file shared lock.
 */
#include "core/network/storage/common/file_read.h"

#include <utility>

#include "core/network/storage/common/file.h"

namespace Network {
namespace Storage {

ReadOnlyFile::ReadOnlyFile(std::shared_ptr<Environment> environment, std::u16string name, FileOpening opening)
    : FileBase(std::move(environment), std::move(name), opening) {}

ReadOnlyFile::~ReadOnlyFile() = default;

void ReadOnlyFile::Read(void* buffer, std::uint64_t offset, std::uint64_t length, std::uint64_t& read,
                        bool no_read_ahead) {
    file()->Read(offset, static_cast<std::uint8_t*>(buffer), length, read, no_read_ahead);
}

void ReadOnlyFile::LockShared() { ChangeLockLevel(LOCK_SHARED); }

// Moves to LOCK_NONE, so whatever whole-file level is held is released.
void ReadOnlyFile::Unlock() { ChangeLockLevel(LOCK_NONE); }

void ReadOnlyFile::AdviseSequentialRead(std::uint64_t offset, std::uint64_t length) {
    file()->AdviseSequentialRead(offset, length);
}

void ReadOnlyFile::GetAllocInfo(std::uint64_t offset, std::uint64_t& granularity, std::uint64_t& unit,
                                std::vector<std::uint64_t>& entries) {
    file()->GetAllocInfo(offset, granularity, unit, entries);
}

std::shared_ptr<ReadOnlyFile> MakeReadOnlyFile(std::shared_ptr<Environment> environment, const std::u16string& name,
                                               bool lock_ranges) {
    // kExisting is always passed, so a missing file fails here and is never created.
    auto file = std::make_shared<ReadOnlyFile>(std::move(environment), name, FileOpening::kExisting);
    // Without byte-range locking the whole file is locked at open.
    if (!lock_ranges) file->LockShared();
    return file;
}

}  // namespace Storage
}  // namespace Network
