#include "core/network/storage/common/file_read_async.h"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include "core/common/error.h"
#include "core/common/trace.h"
#include "core/network/storage/common/file_read.h"
#include "core/network/storage/common/task.h"

namespace Network {
namespace Storage {

namespace {

constexpr char kSource[] = "core/network/storage/common/file_read_async";
// The most one read asks for, and the size of the one buffer.
constexpr std::uint64_t kPieceSize = 2097152;

Common::Error FileError(Common::ErrorCode code, const char* function, std::uint32_t line) {
    return Common::MakeFileError(code, Common::MakeErrorLocation(kSource, function, line));
}

// The result that stands for the exception being handled, so that the
// receiver hears of every end. Call only inside a catch.
Common::Error ErrorOfCurrentException() {
    try {
        throw;
    } catch (const Common::Error& error) {
        return error;
    } catch (const std::bad_alloc&) {
        return FileError(Common::FileErrorCode::OutOfMemory, "ReadPieces", 58);
    } catch (...) {
        return FileError(Common::FileErrorCode::InvalidUsage, "ReadPieces", 60);
    }
}

// Hands the range to the receiver piece by piece.
void ReadPieces(ReadOnlyFile& file, std::int64_t offset, std::int64_t size, read_async_ioctl::callback& receiver) {
    if (size < 0) FileError(Common::FileErrorCode::InvalidUsage, "ReadPieces", 41).Throw();
    std::uint64_t remaining = static_cast<std::uint64_t>(size);
    if (remaining == 0) return;
    std::uint64_t position = static_cast<std::uint64_t>(offset);
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[std::min(remaining, kPieceSize)]);
    while (remaining > 0) {
        std::uint64_t done = 0;
        file.Read(buffer.get(), position, std::min(kPieceSize, remaining), done, true);
        if (done == 0) break;
        receiver.OnData(static_cast<std::int64_t>(position), buffer.get(), done);
        position += done;
        remaining -= std::min(done, remaining);
    }
}

// The one call of OnComplete. The receiver may free itself in it, so it is
// not touched afterwards, whatever OnComplete throws.
void Complete(read_async_ioctl::callback& receiver, const Common::Error& result) {
    try {
        receiver.OnComplete(result);
    } catch (const Common::Error& error) {
        Common::Trace(Common::MakeErrorLocation(kSource, "Complete", 79),
                      "Completion of an asynchronous read failed: %s", Common::ErrorToString(error).c_str());
    } catch (const std::exception& exception) {
        Common::Trace(Common::MakeErrorLocation(kSource, "Complete", 82),
                      "Completion of an asynchronous read failed: std::exception '%s'", exception.what());
    } catch (...) {
        Common::Trace(Common::MakeErrorLocation(kSource, "Complete", 85),
                      "Completion of an asynchronous read failed: unknown exception");
    }
}

}  // namespace

void StartReadAsync(std::shared_ptr<ReadOnlyFile> file, std::int64_t offset, std::int64_t size,
                    read_async_ioctl::callback* receiver) {
    auto task = [file = std::move(file), offset, size, receiver] {
        Common::Error result;
        try {
            ReadPieces(*file, offset, size, *receiver);
        } catch (...) {
            result = ErrorOfCurrentException();
        }
        Complete(*receiver, result);
    };
    try {
        RunDetached(task);
    } catch (const Common::Error& error) {
        Complete(*receiver, error);
    }
}

}  // namespace Storage
}  // namespace Network
