// The contents of a restored file: a plain copy, or the data and sparse
// blocks of a Win32 backup stream.
#include <cstdint>
#include <limits>

#include "core/file/unix/posixsp_classes.h"
#include "core/file/unix/posixsp_restore.h"

namespace RestoreHelpers {
namespace {

using Common::FileErrorCode::Canceled;
using Common::FileErrorCode::Corrupted;
using Common::FileErrorCode::DiskFull;
using Common::FileErrorCode::EndOfFile;
using Common::FileErrorCode::NotSupported;

// Size of the stack buffer used by each copy, skip and plain-stream loop.
constexpr std::uint64_t kPieceSize = 16384;
// A Win32 stream header: a 4-byte stream id at 0, an 8-byte size at 8 and a 4-byte name size at
// 16; bytes 4 to 7 are not read here.
constexpr std::uint64_t kStreamHeaderSize = 20;
constexpr std::uint32_t kDataStream = 1;
constexpr std::uint32_t kSparseBlockStream = 9;
// The largest position a signed 64-bit offset holds; bounding block ends by it keeps the casts to
// int64_t non-negative.
constexpr std::uint64_t kMaxFileEnd =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Writes all of the bytes; a short write without an error is a full disk.
Common::Error WriteAll(ro_file& output, const void* bytes, std::uint64_t size, const char* function,
                       std::uint32_t line) {
    std::uint64_t done = 0;
    output.Write(bytes, size, &done);
    // A failed write moves the output's error out; a short write first stores DiskFull on the
    // output and then takes it the same way.
    if (output.failed()) return Common::Error::TakeError(output.last_error());
    if (done < size) {
        output.last_error() = PlainFileError(DiskFull, function, line);
        return Common::Error::TakeError(output.last_error());
    }
    return Common::Error();
}

// Copies length bytes of the payload to the output in pieces.
Common::Error CopyBlock(i_file& payload, ro_file& output, std::uint64_t length,
                        BackupCallback* callback) {
    std::uint8_t piece[kPieceSize];
    while (length != 0) {
        // Pieces of at most 16384 bytes; 40000 bytes go as 16384, 16384 and 7232.
        const std::uint64_t count = length < kPieceSize ? length : kPieceSize;
        // Cancellation is checked before each read and again before each write, and progress is
        // reported only for bytes written.
        if (Cancelled(callback)) return PlainFileError(Canceled, "RestoreWindowsStream", 1180);
        Common::Error error =
            ReadExactly(payload, piece, count, EndOfFile, "RestoreWindowsStream", 1181);
        if (error.Failed()) return error;
        if (Cancelled(callback)) return PlainFileError(Canceled, "RestoreWindowsStream", 1182);
        error = WriteAll(output, piece, count, "RestoreWindowsStream", 1183);
        if (error.Failed()) return error;
        if (callback != nullptr) callback->Progress(count);
        length -= count;
    }
    return Common::Error();
}

// Reads and drops length bytes of the payload.
Common::Error SkipBytes(i_file& payload, std::uint64_t length, BackupCallback* callback) {
    // Skipping reads through the payload piece by piece and reports no progress.
    std::uint8_t piece[kPieceSize];
    while (length != 0) {
        const std::uint64_t count = length < kPieceSize ? length : kPieceSize;
        if (Cancelled(callback)) return PlainFileError(Canceled, "RestoreWindowsStream", 1184);
        const Common::Error error =
            ReadExactly(payload, piece, count, EndOfFile, "RestoreWindowsStream", 1185);
        if (error.Failed()) return error;
        length -= count;
    }
    return Common::Error();
}

}  // namespace

Common::Error ReadExactly(i_file& payload, void* buffer, std::uint64_t size,
                          Common::ErrorCode short_code, const char* function, std::uint32_t line) {
    std::uint64_t done = 0;
    payload.Read(buffer, size, &done);
    // A payload failure is moved out unchanged; a read that stops early stores short_code on the
    // payload and takes it, so both cases return the same way.
    if (payload.failed()) return Common::Error::TakeError(payload.last_error());
    if (done < size) {
        payload.last_error() = PlainFileError(short_code, function, line);
        return Common::Error::TakeError(payload.last_error());
    }
    return Common::Error();
}

Common::Error RestorePlainStream(i_file& payload, ro_file& output, std::uint64_t limit,
                                 BackupCallback* callback) {
    std::uint8_t piece[kPieceSize];
    std::uint64_t done = 0;
    // Stops at the limit or at the first empty read, so a payload shorter than the limit is not an
    // error; with a limit of 20000, reads ask for 16384 and then 3616.
    while (done < limit) {
        if (Cancelled(callback)) return PlainFileError(Canceled, "RestorePlainStream", 1186);
        const std::uint64_t room = limit - done < kPieceSize ? limit - done : kPieceSize;
        std::uint64_t count = 0;
        payload.Read(piece, room, &count);
        if (payload.failed()) return Common::Error::TakeError(payload.last_error());
        if (count == 0) return Common::Error();
        if (Cancelled(callback)) return PlainFileError(Canceled, "RestorePlainStream", 1187);
        const Common::Error error = WriteAll(output, piece, count, "RestorePlainStream", 1188);
        if (error.Failed()) return error;
        if (callback != nullptr) callback->Progress(count);
        done += count;
    }
    return Common::Error();
}

Common::Error RestoreWindowsStream(CommonRestoreChunkProcessor& processor, i_file& payload,
                                   ro_file& output, BackupCallback* callback) {
    std::uint64_t written = 0;    // where the output stands
    std::uint64_t block_end = 0;  // end of the previous block
    for (;;) {
        std::uint8_t header[kStreamHeaderSize];
        std::uint64_t count = 0;
        payload.Read(header, kStreamHeaderSize, &count);
        if (payload.failed()) return Common::Error::TakeError(payload.last_error());
        // A clean end is only possible at a header boundary; a partial header is EndOfFile.
        if (count == 0) break;
        if (count < kStreamHeaderSize) {
            payload.last_error() = PlainFileError(EndOfFile, "RestoreWindowsStream", 1189);
            return Common::Error::TakeError(payload.last_error());
        }
        // The processor may consume the whole stream itself (success); NotSupported leaves it to
        // the handling below, and any other error ends the restore.
        const Common::Error offered = processor.ProcessWinntStream(header, payload, callback);
        if (offered.Succeeded()) continue;
        if (offered.Code() != NotSupported) return offered;

        const std::uint32_t id = GetU32(header);
        std::uint64_t size = GetU64(header + 8);
        const std::uint32_t name_size = GetU32(header + 16);
        std::uint64_t offset = 0;
        // Named streams, and any id other than data or sparse block, are skipped whole: first the
        // name bytes, then size bytes.
        if (name_size != 0 || (id != kDataStream && id != kSparseBlockStream)) {
            Common::Error error = SkipBytes(payload, name_size, callback);
            if (error.Succeeded()) error = SkipBytes(payload, size, callback);
            if (error.Failed()) return error;
            continue;
        }
        // A sparse block's first 8 bytes give its file offset; the rest is data, so a size of 4104
        // with offset 65536 writes 4096 bytes from 65536 on.
        if (id == kSparseBlockStream) {
            if (size < 8) return PlainFileError(Corrupted, "RestoreWindowsStream", 1190);
            std::uint8_t value[8];
            const Common::Error error =
                ReadExactly(payload, value, 8, EndOfFile, "RestoreWindowsStream", 1191);
            if (error.Failed()) return error;
            offset = GetU64(value);
            size -= 8;
        }
        // Blocks come in order, and end where a file can.
        if (offset < block_end || offset > kMaxFileEnd || size > kMaxFileEnd - offset) {
            return PlainFileError(Corrupted, "RestoreWindowsStream", 1192);
        }
        // A data stream counts as a block at offset 0, so it passes the order check only while no
        // earlier block has ended beyond 0.
        block_end = offset + size;
        // An empty block still moves block_end, so a file ending in a hole reaches its full length
        // below.
        if (size == 0) continue;
        // Written tracks the output position, so the relative seek leaves a hole of exactly the
        // gap; with written 4096 and offset 65536 it seeks 61440 bytes forward.
        if (offset > written) {
            output.SeekRelative(static_cast<std::int64_t>(offset - written));  // a hole
            if (output.failed()) return Common::Error::TakeError(output.last_error());
            written = offset;
        }
        const Common::Error error = CopyBlock(payload, output, size, callback);
        if (error.Failed()) return error;
        written += size;
    }
    // Only a trailing empty block can leave block_end beyond written; with block_end 1048576 and
    // written 4096, one zero byte is written at 1048575, giving a file of 1048576 bytes.
    if (block_end > written) {
        // The file reaches its full size even when it ends in a hole.
        output.Seek(static_cast<std::int64_t>(block_end - 1));
        if (output.failed()) return Common::Error::TakeError(output.last_error());
        const std::uint8_t zero = 0;
        return WriteAll(output, &zero, 1, "RestoreWindowsStream", 1193);
    }
    return Common::Error();
}

}  // namespace RestoreHelpers
