/*
 * Adapts stored files to the ri_file and rio_file interfaces. RIFile keeps its own position over a
 * ReadOnlyFile and turns each Common::Error into the sticky error, which makes later calls return
 * at once; Pread instead reports its error directly. RIOFile works over a ReadAppendFile and adds
 * writing only at the current end, flush, sparse ranges and a whole-file exclusive lock. A content
 * swap is a message exchange: the starting file asks its partner, the partner's Swap answers with
 * its content context, and the starter's own Swap then applies that context. Both sides reset
 * their positions afterwards.
 */
#include "core/network/storage/common/file_open.h"

#include <utility>
#include <vector>

#include "core/common/error.h"
#include "core/network/storage/common/file_append.h"
#include "core/network/storage/common/file_read.h"
#include "core/network/storage/common/file_read_async.h"
#include "core/network/storage/common/storage_ioctl.h"

namespace Network {
namespace Storage {

namespace {

constexpr char kSource[] = "core/network/storage/common/file_open";

Common::Error FileError(Common::ErrorCode code, const char* function, std::uint32_t line) {
    return Common::MakeFileError(code, Common::MakeErrorLocation(kSource, function, line));
}

// A stored file for reading, with a position of its own.
class RIFile : public ri_file, public pread_file {
public:
    explicit RIFile(std::shared_ptr<ReadOnlyFile> file) : file_(std::move(file)) {}

    // done is zeroed first, so a call refused by the sticky error reports nothing read.
    void Read(void* buffer, std::uint64_t size, std::uint64_t* done) override {
        *done = 0;
        if (failed()) return;
        std::uint64_t read = 0;
        // no_read_ahead is false: reads through the position may use the read-ahead, while Pread
        // bypasses it.
        Guarded([&] { file_->Read(buffer, position_, size, read, false); });
        // Bytes that arrived before a failure count too.
        position_ += read;
        *done = read;
    }

    // The range is ignored and the whole file is locked; a waiting lock is refused with
    // NotSupported.
    void LockShared(std::uint64_t, std::uint64_t, bool wait) override {
        if (failed()) return;
        if (wait) {
            last_error() = FileError(Common::FileErrorCode::NotSupported, "LockShared", 144);
            return;
        }
        Guarded([&] { file_->LockShared(); });
    }

    // Touches neither the position nor the sticky error.
    Common::Error Pread(void* buffer, std::uint64_t offset, std::uint64_t size, std::uint64_t* done) override {
        std::uint64_t read = 0;
        Common::Error result;
        try {
            // A count of bytes read before a failure still reaches done.
            file_->Read(buffer, offset, size, read, true);
        } catch (const Common::Error& error) {
            result = error;
        }
        *done = read;
        return result;
    }

    std::uint64_t GetSize() override {
        if (failed()) return 0;
        std::uint64_t size = 0;
        // On failure the answer stays 0 and the sticky error is set.
        Guarded([&] { size = file_->GetSize(); });
        return size;
    }

    std::uint64_t Seek(std::int64_t offset) override {
        if (failed()) return 0;
        position_ = static_cast<std::uint64_t>(offset);
        return position_;
    }

    std::uint64_t SeekRelative(std::int64_t delta) override {
        if (failed()) return 0;
        // A negative delta subtracts through unsigned wraparound: position 300 and delta -50 give
        // 250.
        position_ += static_cast<std::uint64_t>(delta);
        return position_;
    }

    std::uint64_t SeekEnd(std::int64_t delta) override {
        if (failed()) return 0;
        const std::uint64_t size = GetSize();
        // GetSize may have just failed and stored the error; the position is not moved then.
        if (failed()) return 0;
        // Example: size 500 and delta -100 give position 400, again through unsigned wraparound.
        position_ = size + static_cast<std::uint64_t>(delta);
        return position_;
    }

    void Unlock(std::uint64_t, std::uint64_t) override {
        if (failed()) return;
        // Both range arguments are ignored; the call reaches the whole file.
        Guarded([&] { file_->Unlock(); });
    }

    void IOCTL(ioctl_request* request) override {
        if (failed()) return;
        switch (request->tag) {
            case kIoctlAllocationInfo:
                AllocationInfo(*static_cast<AllocationInfoRequest*>(request));
                return;
            case kIoctlPositionalReader:
                // Hands out this object as the positional reader; the pointer is usable only while
                // this adapter lives.
                static_cast<PositionalReaderRequest*>(request)->reader = this;
                return;
            case kIoctlReadAsync:
                ReadAsync(*static_cast<read_async_ioctl*>(request));
                return;
            case kIoctlAdvise:
                Advise(*static_cast<AdviseRequest*>(request));
                return;
            default:
                file_object::IOCTL(request);
        }
    }

protected:
    // Runs the call; a Common::Error it throws becomes the sticky error.
    // True when it succeeded.
    template <typename Call>
    bool Guarded(Call call) {
        try {
            call();
            return true;
        } catch (const Common::Error& error) {
            last_error() = error;
            return false;
        }
    }

    // The offset of the next Read or Write.
    std::uint64_t position_ = 0;

private:
    void AllocationInfo(AllocationInfoRequest& request) {
        request.entries.clear();
        // A negative offset is a usage error; the entries were already cleared, so the request
        // holds no stale list.
        if (request.offset < 0) {
            last_error() = FileError(Common::FileErrorCode::InvalidUsage, "IOCTL", 229);
            return;
        }
        const std::uint64_t offset = static_cast<std::uint64_t>(request.offset);
        std::uint64_t granularity = 0;
        std::uint64_t unit = 0;
        std::vector<std::uint64_t> entries;
        if (!Guarded([&] { file_->GetAllocInfo(offset, granularity, unit, entries); })) return;
        request.granularity = granularity;
        request.unit = unit;
        // Just past the units described; a unit of 0 describes nothing.
        if (unit != 0) request.offset = static_cast<std::int64_t>(offset - offset % unit + entries.size() * unit);
        request.entries = std::move(entries);
    }

    void ReadAsync(read_async_ioctl& request) {
        // A missing receiver is a usage error, and nothing is started.
        if (request.receiver == nullptr) {
            last_error() = FileError(Common::FileErrorCode::InvalidUsage, "IOCTL", 262);
            return;
        }
        // The task's share keeps the file alive after this adapter is gone.
        StartReadAsync(file_, request.offset, request.size, request.receiver);
    }

    void Advise(const AdviseRequest& request) {
        // Anything other than sequential advice over a positive size at a non-negative offset is
        // ignored without an error.
        if (request.offset < 0 || request.size <= 0 || request.advice != kAdviceSequential) return;
        Guarded([&] {
            file_->AdviseSequentialRead(static_cast<std::uint64_t>(request.offset),
                                        static_cast<std::uint64_t>(request.size));
        });
    }

    std::shared_ptr<ReadOnlyFile> file_;
};

// A stored file for reading and appending: writes only at the end.
class RIOFile final : public RIFile, public rio_file {
public:
    explicit RIOFile(const std::shared_ptr<ReadAppendFile>& file) : RIFile(file), append_(file) {}

    // The object holds two ri_file bases; both lead to the RIFile bodies.
    void Read(void* buffer, std::uint64_t size, std::uint64_t* done) override { RIFile::Read(buffer, size, done); }
    void LockShared(std::uint64_t offset, std::uint64_t length, bool wait) override {
        RIFile::LockShared(offset, length, wait);
    }

    void Write(const void* buffer, std::uint64_t size, std::uint64_t* done) override {
        *done = 0;
        if (failed()) return;
        // Appends only land at the end, so the position must equal the current size. With 1000
        // bytes stored, a write at 1000 appends, and one at 500 fails with WriteFailed.
        const std::uint64_t end = GetSize();
        if (failed()) return;
        if (position_ != end) {
            last_error() = FileError(Common::FileErrorCode::WriteFailed, "Write", 351);
            return;
        }
        std::uint64_t written = 0;
        Guarded([&] { append_->Append(buffer, size, written); });
        // On failure written is 0, so the position stays where it was.
        position_ += written;
        *done = written;
    }

    void Flush() override {
        if (failed()) return;
        Guarded([&] { append_->Flush(); });
    }

    void Truncate(std::uint64_t) override {
        if (failed()) return;
        // Truncation is never supported; the call only records the error.
        last_error() = FileError(Common::FileErrorCode::NotSupported, "Truncate", 384);
    }

    void Lock(std::uint64_t, std::uint64_t, bool wait) override {
        if (failed()) return;
        if (wait) {
            last_error() = FileError(Common::FileErrorCode::NotSupported, "LockExclusive", 393);
            return;
        }
        // A non-waiting lock raises the whole file to LOCK_EXCLUSIVE; the range is ignored.
        Guarded([&] { append_->LockExclusive(); });
    }

    void IOCTL(ioctl_request* request) override {
        if (failed()) return;
        switch (request->tag) {
            case kIoctlSparseData: {
                const auto& sparse = *static_cast<SparseDataRequest*>(request);
                const std::uint64_t offset = static_cast<std::uint64_t>(sparse.offset);
                // The range is [offset, offset + length); a length of 0 records nothing, and a
                // recorded range is applied at the next flush.
                Guarded([&] { append_->AddSparseRange(offset, offset + static_cast<std::uint64_t>(sparse.length)); });
                return;
            }
            case kIoctlSetFileData:
                SwapWith(static_cast<SetFileDataRequest*>(request)->partner);
                return;
            case kIoctlSetFileDataMessage:
                Receive(*static_cast<SetFileDataMessage*>(request));
                return;
            default:
                RIFile::IOCTL(request);
        }
    }

private:
    // This file starts the swap; any error of the exchange ends here.
    void SwapWith(rio_file* partner) {
        if (partner == nullptr) {
            last_error() = FileError(Common::FileErrorCode::InvalidUsage, "IOCTL", 420);
            return;
        }
        // A partner that has already failed is left alone, and this file records no error.
        if (partner->failed()) return;
        SetFileDataMessage ask;
        // reply_to lets the partner send its context back to this object as a kSwapCarryContext
        // message.
        ask.reply_to = this;
        ask.phase = kSwapAskContext;
        partner->IOCTL(&ask);
        // The partner's error becomes this file's sticky error. That includes a failure of this
        // file's own swap, which is thrown back to the partner through its answer.
        if (partner->failed()) last_error() = Common::Error::TakeError(partner->last_error());
    }

    void Receive(const SetFileDataMessage& message) {
        rio_file* const reply_to = message.reply_to;
        rio_file* const self = this;
        // The answer runs inside ReadAppendFile::Swap while this file holds its append mutex and
        // exclusive level, so the replying file's swap happens under that lock.
        auto answer = [reply_to, self](std::uint32_t phase, const std::vector<std::uint8_t>& context) {
            if (reply_to == nullptr) FileError(Common::FileErrorCode::InvalidUsage, "IOCTL", 444).Throw();
            SetFileDataMessage reply;
            reply.reply_to = self;
            reply.context = context;
            reply.phase = phase;
            reply_to->IOCTL(&reply);
            // A failure on the receiving side is thrown back into Swap, so this file records it
            // too.
            if (reply_to->failed()) Common::Error::TakeError(reply_to->last_error()).Throw();
        };
        // Position resets to 0 after each successful step, both on the side that asked for the
        // context and on the side that carried it.
        if (Guarded([&] { append_->Swap(message.phase, message.context, answer); })) position_ = 0;
    }

    std::shared_ptr<ReadAppendFile> append_;
};

}  // namespace

std::unique_ptr<ri_file> MakeRIFile(std::shared_ptr<Environment> environment, const std::u16string& path,
                                    bool lock_ranges) {
    return std::make_unique<RIFile>(MakeReadOnlyFile(std::move(environment), path, lock_ranges));
}

std::unique_ptr<rio_file> MakeRIOFile(std::shared_ptr<Environment> environment, const std::u16string& path,
                                      bool lock_ranges, FileOpening opening) {
    // opening decides whether the object is made, emptied or must already exist;
    // MakeReadAppendFile settles that before the adapter is built.
    return std::make_unique<RIOFile>(MakeReadAppendFile(std::move(environment), path, lock_ranges, opening));
}

}  // namespace Storage
}  // namespace Network
