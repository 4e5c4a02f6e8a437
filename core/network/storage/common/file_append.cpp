/*
 * Implements the append side of a stored file. Appends go straight to the storage file and advance
 * the kept size. A flush stores them and then applies the recorded sparse ranges under a temporary
 * exclusive level. A swap exchanges content with another file. Appends, flushes, sparse ranges and
 * swaps run under the append mutex, and the first failure of an append, flush or sparse
 * application is kept in error_, so later appends, flushes and swaps rethrow it before doing
 * anything.
 */
#include "core/network/storage/common/file_append.h"

#include <utility>

#include "core/network/storage/common/storage_ioctl.h"

namespace Network {
namespace Storage {

namespace {

constexpr char kSource[] = "core/network/storage/common/file_append";

// Builds a file error located at this source and the given function, then throws it, so callers
// need no value after it.
[[noreturn]] void ThrowFileError(Common::ErrorCode code, const char* function, std::uint32_t line) {
    Common::MakeFileError(code, Common::MakeErrorLocation(kSource, function, line)).Throw();
}

// Forgets the file's size at the end of its scope: a swap changes the
// content under it.
class SizeForgetter {
public:
    explicit SizeForgetter(FileBase& file) : file_(file) {}
    // Only clears the known flag, so the next GetSize asks the storage file again.
    ~SizeForgetter() { file_.InvalidateSize(); }
    SizeForgetter(const SizeForgetter&) = delete;
    SizeForgetter& operator=(const SizeForgetter&) = delete;

private:
    FileBase& file_;
};

}  // namespace

ReadAppendFile::ReadAppendFile(std::shared_ptr<Environment> environment, std::u16string name, FileOpening opening)
    : ReadOnlyFile(std::move(environment), std::move(name), opening) {
    // An existing object is emptied by the first flush, or refuses an
    // exclusive create.
    if (opening != FileOpening::kExisting) SetSize(0);
}

ReadAppendFile::~ReadAppendFile() = default;

void ReadAppendFile::LockExclusive() { ChangeLockLevel(LOCK_EXCLUSIVE); }

void ReadAppendFile::ThrowIfFailed() {
    if (error_.Failed()) error_.Throw();
}

void ReadAppendFile::Append(const void* data, std::uint64_t length, std::uint64_t& written) {
    // Reset first, so a caller sees 0 whenever the call throws, including when the sticky error is
    // rethrown.
    written = 0;
    Common::RecursiveMutexLocker hold(append_mutex_);
    ThrowIfFailed();
    try {
        // The size is read before appending, so the new size is the old one plus length: 100 kept
        // bytes and a 20-byte append give 120.
        const std::uint64_t size = GetSize();
        file()->Append(static_cast<const std::uint8_t*>(data), length);
        written = length;
        SetSize(size + length);
    } catch (const Common::Error& error) {
        error_ = error;
        throw;
    }
}

void ReadAppendFile::Flush() {
    Common::RecursiveMutexLocker hold(append_mutex_);
    ThrowIfFailed();
    try {
        file()->Flush();
    } catch (const Common::Error& error) {
        error_ = error;
        throw;
    }
    // Runs only after the data was stored without error; with no recorded ranges it returns at
    // once.
    ApplySparse();
}

void ReadAppendFile::AddSparseRange(std::uint64_t offset, std::uint64_t end) {
    Common::RecursiveMutexLocker hold(append_mutex_);
    // Ranges are kept in arrival order and not merged; the sticky error is not checked here.
    if (offset != end) ranges_.emplace_back(offset, end);
}

void ReadAppendFile::ApplySparse() {
    Common::RecursiveMutexLocker hold(append_mutex_);
    if (ranges_.empty()) return;
    try {
        // Raised while the append mutex is held; when the scope ends, the guard returns the file
        // to its earlier level. A failure to raise also becomes the sticky error below.
        std::shared_ptr<LockObj> exclusive = MakeExclusiveLock(*this);
        file()->ApplySparse(ranges_);
        // Cleared only after the storage file accepted them, so a failure leaves them for the next
        // flush.
        ranges_.clear();
    } catch (const Common::Error& cause) {
        Common::Error error = Common::MakeFileError(Common::FileErrorCode::WriteFailed,
                                                    Common::MakeErrorLocation(kSource, "ApplySparse", 97));
        error.AttachCause(cause);
        error_ = error;
        error.Throw();
    }
}

void ReadAppendFile::Swap(std::uint32_t kind, const std::vector<std::uint8_t>& context, const SwapAnswer& answer) {
    // Both checks run before the mutex is taken, so a bad phase never flushes.
    if (kind != kSwapAskContext && kind != kSwapCarryContext) {
        ThrowFileError(Common::FileErrorCode::NotSupported, "Swap", 121);
    }
    if (kind == kSwapAskContext && !context.empty()) {
        ThrowFileError(Common::FileErrorCode::NotSupported, "Swap", 123);
    }
    Common::RecursiveMutexLocker hold(append_mutex_);
    // Pending appends and sparse ranges reach the storage file before its content is exchanged; a
    // sticky error stops the swap here.
    Flush();
    // Released in this order: the level, then the size, then the mutex.
    SizeForgetter forget_size(*this);
    std::shared_ptr<LockObj> exclusive = MakeExclusiveLock(*this);
    if (kind == kSwapAskContext) {
        std::vector<std::uint8_t> own;
        file()->GetSwapContentContext(own);
        // answer runs with this file's mutex and exclusive level still held, so the other side's
        // swap completes while this file cannot change.
        answer(kSwapCarryContext, own);
    } else {
        file()->SwapContent(context);
    }
}

SparseRanges ReadAppendFile::GetSparseRanges() {
    Common::RecursiveMutexLocker hold(append_mutex_);
    return ranges_;
}

std::shared_ptr<ReadAppendFile> MakeReadAppendFile(std::shared_ptr<Environment> environment,
                                                   const std::u16string& name, bool lock_ranges,
                                                   FileOpening opening) {
    auto file = std::make_shared<ReadAppendFile>(std::move(environment), name, opening);
    // Without byte-range locking the whole file is locked at open.
    if (!lock_ranges) file->ChangeLockLevel(LOCK_NORMAL);
    // Prepares the storage file: a missing object is made, an existing one
    // emptied (or, for an exclusive create, refused).
    if (opening != FileOpening::kExisting) file->Flush();
    return file;
}

}  // namespace Storage
}  // namespace Network
