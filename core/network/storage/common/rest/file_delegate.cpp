/*
 * Wraps one shared RestFile and passes each File operation straight to it with the same arguments,
 * adding nothing of its own. Its one piece of extra work is in the destructor, which calls
 * AbortIncompleteOperations so that the file's uploads, read-ahead and periodic size commit stop
 * before this holder lets go.
 */
#include "core/network/storage/common/rest/file_delegate.h"

#include <utility>

#include "core/network/storage/common/rest/file.h"

namespace Network {
namespace Storage {

FileDelegate::FileDelegate(std::shared_ptr<RestFile> file) : file_(std::move(file)) {}

// This runs when this delegate dies, even if other holders of the same RestFile remain. Appended
// bytes that were never flushed are traced there and lost, so callers must Flush before dropping
// the delegate.
FileDelegate::~FileDelegate() { file_->AbortIncompleteOperations(); }

void FileDelegate::GetSize(std::uint64_t& size) { file_->GetSize(size); }
void FileDelegate::Lock(LockLevel old_level, LockLevel new_level) { file_->Lock(old_level, new_level); }
void FileDelegate::Unlock(LockLevel old_level) { file_->Unlock(old_level); }
void FileDelegate::RefreshLock(LockLevel level) { file_->RefreshLock(level); }

void FileDelegate::AdviseSequentialRead(std::uint64_t offset, std::uint64_t length) {
    file_->AdviseSequentialRead(offset, length);
}

void FileDelegate::Read(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t length, std::uint64_t& read,
                        bool no_read_ahead) {
    file_->Read(offset, buffer, length, read, no_read_ahead);
}

void FileDelegate::Append(const std::uint8_t* data, std::uint64_t length) { file_->Append(data, length); }
void FileDelegate::Flush() { file_->Flush(); }
void FileDelegate::ApplySparse(const SparseRanges& ranges) { file_->ApplySparse(ranges); }

void FileDelegate::GetAllocInfo(std::uint64_t offset, std::uint64_t& granularity, std::uint64_t& unit,
                                std::vector<std::uint64_t>& entries) {
    file_->GetAllocInfo(offset, granularity, unit, entries);
}

void FileDelegate::GetSwapContentContext(std::vector<std::uint8_t>& context) {
    file_->GetSwapContentContext(context);
}

void FileDelegate::SwapContent(const std::vector<std::uint8_t>& context) { file_->SwapContent(context); }

}  // namespace Storage
}  // namespace Network
