#ifndef CORE_NETWORK_STORAGE_COMMON_FILE_APPEND_H
#define CORE_NETWORK_STORAGE_COMMON_FILE_APPEND_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/recursive_mutex.h"
#include "core/network/storage/common/file.h"
#include "core/network/storage/common/file_read.h"

namespace Network {
namespace Storage {

// A stored file open for reading and appending. Appends, flushes, sparse
// ranges and swaps run one at a time under the append mutex, the outermost
// lock of the write path. Once an append, flush or sparse application has
// failed, that error is sticky: every later append, flush and swap throws
// it at once. Every operation throws Common::Error. Thread-safe.
class ReadAppendFile : public ReadOnlyFile {
public:
    // Sends the other side of a swap its message: (phase, context).
    using SwapAnswer = std::function<void(std::uint32_t phase, const std::vector<std::uint8_t>& context)>;

    // As FileBase; when the file is being created the size starts at 0 (the
    // storage file was opened with truncate, or for an exclusive create).
    ReadAppendFile(std::shared_ptr<Environment> environment, std::u16string name, FileOpening opening);
    ~ReadAppendFile() override;

    // ChangeLockLevel(LOCK_EXCLUSIVE).
    virtual void LockExclusive();

    // Appends at the end; written receives length on success, 0 on failure.
    void Append(const void* data, std::uint64_t length, std::uint64_t& written);
    // Makes every appended byte stored, then applies the sparse ranges.
    void Flush();
    // Records [offset, end) as holding no data, for the next flush; an empty
    // range records nothing.
    void AddSparseRange(std::uint64_t offset, std::uint64_t end);
    // Hands the recorded ranges to the storage file under an exclusive
    // lock. A failure becomes the sticky error 0x40003 with the failure as
    // reason, and the ranges stay recorded.
    void ApplySparse();
    // One side of a swap of contents (phases in storage_ioctl.h): with
    // kSwapAskContext (the context must be empty) this file's content
    // context is handed to answer with kSwapCarryContext; with
    // kSwapCarryContext the content is swapped with the context. Both flush
    // first and hold the exclusive level while they work; the size is read
    // again afterwards. Other phases: 0x4000e. answer must be set.
    void Swap(std::uint32_t kind, const std::vector<std::uint8_t>& context, const SwapAnswer& answer);

    // What AddSparseRange recorded and no flush has applied.
    SparseRanges GetSparseRanges();

private:
    void ThrowIfFailed();

    SparseRanges ranges_;                  // guarded by append_mutex_
    Common::RecursiveMutex append_mutex_;
    Common::Error error_;                  // guarded by append_mutex_
};

// Opens a stored file for reading and appending. Without lock_ranges it is
// held at LOCK_NORMAL at once. When the file is being created the object is
// made at once by a first flush, and a missing object is no error: kCreate
// empties an existing object; kCreateNew (an exclusive create) makes it only
// where there is none, and one that is there fails the open with 0x40013
// and is neither emptied nor replaced. Throws the failure of any step.
std::shared_ptr<ReadAppendFile> MakeReadAppendFile(std::shared_ptr<Environment> environment,
                                                   const std::u16string& name, bool lock_ranges,
                                                   FileOpening opening);

}  // namespace Storage
}  // namespace Network

#endif
