/*
 * Adapts an open rio_dir file to the handle operations of the storage backend. Every operation
 * takes operation_mutex_, so calls on one handle run one at a time even though its queue has no
 * limit. Each operation picks the read or write side through GetRIFile or GetROFile, which refuse
 * by the handle's access flags, and reports the error the file holds afterwards through
 * TakeFileError. Append tracks committed_, the size last known to be flushed, and flushes by
 * itself once growth passes kAutoFlushGrowth; SyncForClose refuses rather than waits when another
 * operation holds the handle.
 */
#include "core/network/storage/backend/rio_dir/file.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/network/storage/backend/rio_dir/host_status.h"
#include "core/network/storage/common/storage_ioctl.h"

namespace Network {
namespace Storage {
namespace Backend {

namespace {

constexpr char kSource[] = "core/network/storage/backend/rio_dir/file";
// Growth is measured from committed_: at 0x800000 bytes beyond it Append flushes, at 0x7FFFFF it
// does not.
constexpr std::int64_t kAutoFlushGrowth = 0x7FFFFF;  // flush beyond 8 MiB - 1 of growth
// The largest int64_t; offsets are cast to int64_t for Seek and the ioctl requests.
constexpr std::uint64_t kLargestEnd = 0x7FFFFFFFFFFFFFFF;

std::uint32_t Access(std::uint32_t flags) { return flags & ZOVFS_ACCESS_MASK; }

Common::Error InvalidUsage(const char* function, std::uint32_t line) {
    return Common::MakeFileError(Common::FileErrorCode::InvalidUsage,
                                 Common::MakeErrorLocation(kSource, function, line));
}

// Sums runs of factor entries (the last run possibly shorter).
std::vector<std::uint64_t> Coarsen(const std::vector<std::uint64_t>& entries, std::uint64_t factor) {
    // Example: {1, 2, 3, 4, 5} with factor 2 gives {3, 7, 5}.
    std::vector<std::uint64_t> coarse;
    coarse.reserve(entries.size() / factor + 1);
    for (std::size_t i = 0; i < entries.size(); i += factor) {
        std::uint64_t sum = 0;
        for (std::size_t k = i; k < entries.size() && k < i + factor; ++k) sum += entries[k];
        coarse.push_back(sum);
    }
    return coarse;
}

// The read side of the file. A read-write file may reach ri_file twice (a
// reading implementation joined with rio_file), which makes a direct cast
// ambiguous; its rio_file base names one of them unambiguously.
ri_file* ReadSideOf(raccess_file* file) {
    if (auto* both = dynamic_cast<rio_file*>(file)) return both;
    return dynamic_cast<ri_file*>(file);
}

}  // namespace

// committed_ starts at the size at open, and open_error_ keeps whatever error the file held by
// then.
ZovFile::ZovFile(std::unique_ptr<raccess_file> file, std::uint32_t flags,
                 std::weak_ptr<TaskManager> manager)
    : FileObject(std::move(manager), TaskQueue::kNoLimit),
      file_(std::move(file)),
      flags_(flags),
      committed_(file_->GetSize()),
      open_error_(Common::Error::TakeError(file_->last_error())) {}

Common::Error ZovFile::TakeFileError() { return Common::Error::TakeError(file_->last_error()); }

// A write-only handle refuses reads even when the file object could read; *file is null on
// refusal.
Common::Error ZovFile::GetRIFile(ri_file** file) {
    *file = Access(flags_) == ZOVFS_ACCESS_WRITE_ONLY ? nullptr : ReadSideOf(file_.get());
    if (*file != nullptr) return Common::Error();
    return Common::Error(BackendErrorCode::NotOpenForReading,
                         Common::MakeErrorLocation(kSource, "GetRIFile", 273));
}

// A read-only handle, or a file without a write side, gives ReadOnly and a null *file.
Common::Error ZovFile::GetROFile(ro_file** file) {
    *file = Access(flags_) == ZOVFS_ACCESS_READ_ONLY ? nullptr : dynamic_cast<ro_file*>(file_.get());
    if (*file != nullptr) return Common::Error();
    return Common::MakeFileError(Common::FileErrorCode::ReadOnly,
                                 Common::MakeErrorLocation(kSource, "GetROFile", 280));
}

Common::Error ZovFile::Read(void* buffer, std::uint64_t size, std::uint64_t offset,
                            std::uint64_t* bytes_read) {
    std::lock_guard<std::mutex> hold(operation_mutex_);
    ri_file* file;
    if (Common::Error refused = GetRIFile(&file); refused.Failed()) return refused;
    *bytes_read = 0;
    // The result is the error the file holds after both the seek and the read.
    file->Seek(static_cast<std::int64_t>(offset));
    file->Read(buffer, size, bytes_read);
    return TakeFileError();
}

Common::Error ZovFile::Write(const void* buffer, std::uint64_t size, std::uint64_t offset,
                             std::uint64_t* written) {
    std::lock_guard<std::mutex> hold(operation_mutex_);
    ro_file* file;
    if (Common::Error refused = GetROFile(&file); refused.Failed()) return refused;
    *written = 0;
    file->Seek(static_cast<std::int64_t>(offset));
    file->Write(buffer, size, written);
    return TakeFileError();
}

Common::Error ZovFile::Append(const void* buffer, std::uint64_t size, std::uint8_t,
                              zovfs_append_status_t* status) {
    std::lock_guard<std::mutex> hold(operation_mutex_);
    ro_file* file;
    if (Common::Error refused = GetROFile(&file); refused.Failed()) return refused;
    std::uint64_t written = 0;
    // SeekEnd places the write at the current end and gives the end used for growth.
    const std::uint64_t end = file->SeekEnd(0);
    if (file_->failed()) return TakeFileError();
    // A growth whose end does not fit the file's offsets would wrap and
    // shorten the file instead.
    if (buffer == nullptr && (end > kLargestEnd || size > kLargestEnd - end)) {
        // Example: end kLargestEnd - 10 with size 11 is refused before the file changes.
        return InvalidUsage("Append", 118);
    }
    if (buffer != nullptr) {
        file->Write(buffer, size, &written);
    } else {
        // No buffer: the file grows by size through Truncate; written is all of size or, on
        // failure, 0.
        file->Truncate(end + size);
        written = file_->failed() ? 0 : size;
    }
    status->written = written;
    // Set before any error return, so a failed append still reports the committed size.
    status->committed_size = committed_;
    if (file_->failed()) return TakeFileError();
    // A short write without an error counts as a full disk.
    if (written != size) {
        return Common::MakeFileError(Common::FileErrorCode::DiskFull,
                                     Common::MakeErrorLocation(kSource, "Append", 125));
    }
    const std::uint64_t grown_to = file_->GetSize();
    if (file_->failed()) return TakeFileError();
    // Compared as int64_t: a file truncated below committed_ gives a negative difference and no
    // flush.
    if (static_cast<std::int64_t>(grown_to - committed_) > kAutoFlushGrowth) {
        file->Flush();
        // A failed flush commits nothing: the next append tries again.
        if (file_->failed()) return TakeFileError();
        const std::uint64_t flushed = file_->GetSize();
        if (file_->failed()) return TakeFileError();
        // The size after the flush becomes the committed size reported to the caller.
        committed_ = flushed;
        status->committed_size = committed_;
    }
    return TakeFileError();
}

Common::Error ZovFile::Pad(std::uint64_t* out) {
    std::lock_guard<std::mutex> hold(operation_mutex_);
    *out = 0;
    WritePadRequest request;
    // *out is set only when the ioctl succeeded; it stays 0 otherwise.
    request.tag = kIoctlWritePad;
    file_->IOCTL(&request);
    Common::Error error = TakeFileError();
    if (error.Succeeded()) *out = request.answer;
    return error;
}

Common::Error ZovFile::Sync() {
    std::lock_guard<std::mutex> hold(operation_mutex_);
    return SyncLocked();
}

Common::Error ZovFile::SyncForClose() {
    // Returns HandleBusy at once when another operation holds the handle, rather than waiting for
    // it.
    std::unique_lock<std::mutex> hold(operation_mutex_, std::try_to_lock);
    if (!hold.owns_lock()) {
        return Common::Error(BackendErrorCode::HandleBusy,
                             Common::MakeErrorLocation(kSource, "SyncForClose", 300));
    }
    return SyncLocked();
}

// Caller holds operation_mutex_. Read-only handles have nothing to flush and succeed.
Common::Error ZovFile::SyncLocked() {
    if (Access(flags_) == ZOVFS_ACCESS_READ_ONLY) return Common::Error();
    ro_file* file;
    if (Common::Error refused = GetROFile(&file); refused.Failed()) return refused;
    file->Flush();
    return TakeFileError();
}

Common::Error ZovFile::Size(std::uint64_t* size) {
    std::lock_guard<std::mutex> hold(operation_mutex_);
    *size = file_->GetSize();
    return TakeFileError();
}

Common::Error ZovFile::Truncate(std::uint64_t size) {
    std::lock_guard<std::mutex> hold(operation_mutex_);
    ro_file* file;
    if (Common::Error refused = GetROFile(&file); refused.Failed()) return refused;
    file->Truncate(size);
    return TakeFileError();
}

// Locks cover byte 0 only: shared needs the read side, exclusive the write side, and release needs
// neither.
Common::Error ZovFile::Lock(std::uint32_t level) {
    std::lock_guard<std::mutex> hold(operation_mutex_);
    switch (level) {
        case ZOVFS_LOCK_RELEASE:
            file_->Unlock(0, 1);
            break;
        case ZOVFS_LOCK_SHARED: {
            ri_file* file;
            if (Common::Error refused = GetRIFile(&file); refused.Failed()) return refused;
            file->LockShared(0, 1, true);
            break;
        }
        case ZOVFS_LOCK_EXCLUSIVE: {
            ro_file* file;
            if (Common::Error refused = GetROFile(&file); refused.Failed()) return refused;
            file->Lock(0, 1, true);
            break;
        }
        default:
            return InvalidUsage("Lock", 223);
    }
    return TakeFileError();
}

// ranges holds count values, read as pairs of start and end.
Common::Error ZovFile::Sparse(const std::uint64_t* ranges, std::uint64_t count) {
    std::lock_guard<std::mutex> hold(operation_mutex_);
    // An odd count leaves a start without an end.
    if (count % 2 != 0) return InvalidUsage("Sparse", 229);
    for (std::uint64_t i = 0; i < count; i += 2) {
        // Each pair is checked before any ioctl, so a bad pair changes nothing: {0, 4096, 8192,
        // 8192} is refused for its empty second range. Ends are clamped to kLargestEnd.
        if (std::min(ranges[i + 1], kLargestEnd) <= ranges[i]) return InvalidUsage("Sparse", 235);
    }
    for (std::uint64_t i = 0; i < count; i += 2) {
        SparseDataRequest request;
        request.offset = static_cast<std::int64_t>(ranges[i]);
        request.length = static_cast<std::int64_t>(std::min(ranges[i + 1], kLargestEnd) - ranges[i]);
        file_->IOCTL(&request);
        // A failure stops the loop; ranges before it stay applied.
        if (file_->failed()) return TakeFileError();
    }
    return Common::Error();
}

// status->offset, count and entries come in; offset, unit, granularity, count and the entries, at
// most count of them, go out.
Common::Error ZovFile::GetAllocInfo(zovfs_alloc_status_t* status) {
    std::lock_guard<std::mutex> hold(operation_mutex_);
    AllocationInfoRequest request;
    request.offset = static_cast<std::int64_t>(status->offset);
    file_->IOCTL(&request);
    if (file_->failed()) return TakeFileError();

    const std::uint64_t granularity = request.granularity;
    std::uint64_t unit = request.unit;
    std::vector<std::uint64_t> entries = std::move(request.entries);
    // Entries finer than 16 granules are summed up into coarser ones.
    const __int128 wanted = static_cast<__int128>(granularity) * 16;
    // wanted is computed in 128 bits so that a granularity near 2^64 cannot overflow. unit is read
    // as int64_t, so one of 2^63 or more counts as negative.
    if (wanted > static_cast<__int128>(static_cast<std::int64_t>(unit))) {
        // A unit of 0 describes nothing, and one of 2^63 or more is no
        // size at all: neither can be coarsened.
        if (static_cast<std::int64_t>(unit) <= 0) {
            return Common::MakeFileError(Common::FileErrorCode::NotSupported,
                                         Common::MakeErrorLocation(kSource, "GetAllocInfo", 250));
        }
        // factor rounds up: granularity 4096 and unit 4096 give wanted 65536 and factor 16, so
        // every 16 entries become one of unit 65536.
        const __int128 factor = (wanted + unit - 1) / unit;
        // The coarse unit, unit times factor, must still fit int64_t.
        if (factor > static_cast<__int128>(std::numeric_limits<std::int64_t>::max() / unit)) {
            return InvalidUsage("GetAllocInfo", 255);
        }
        entries = Coarsen(entries, static_cast<std::uint64_t>(factor));
        unit *= static_cast<std::uint64_t>(factor);
    }
    status->offset = static_cast<std::uint64_t>(request.offset);
    status->unit = unit;
    status->granularity = granularity;
    // The caller's count is the room in status->entries; fewer are copied when the file reports
    // fewer.
    status->count = std::min<std::uint64_t>(status->count, entries.size());
    std::copy(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(status->count),
              status->entries);
    return Common::Error();
}

}  // namespace Backend
}  // namespace Storage
}  // namespace Network
