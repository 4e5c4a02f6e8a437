// The restore of one entry: chunks in, the entry made, filled and finished
// with its times, owner and, last, its permissions.
#include "core/file/unix/posixsp_restore.h"

#include <cstring>
#include <vector>

#include "core/file/unix/posixsp_classes.h"

namespace RestoreHelpers {
namespace {

using Common::FileErrorCode::Canceled;
using Common::FileErrorCode::Corrupted;
using Common::FileErrorCode::EndOfFile;
using Common::FileErrorCode::NotSupported;
using Common::FileErrorCode::RecoverFailed;
using Common::FileErrorCode::SecurityError;

// The source name given in the error locations of this restore code.
constexpr char kBackupSource[] = "core/file/backup";
constexpr std::uint32_t kDirectoryAttribute = 0x10;
// The fixed header holds five 32-bit fields: size, kind, uid, gid and mode, at offsets 0, 4, 8, 12
// and 16.
constexpr std::uint32_t kFixedHeaderSize = 20;

// The largest header a kind can need: its fixed part, the device numbers, or
// a link target of 65535 units with its zero unit.
std::uint32_t MaxHeaderSize(std::uint32_t kind) {
    // 28 is the fixed part plus the major and minor numbers.
    if (kind == entry_char_device || kind == entry_block_device) return 28;
    if (kind == entry_symlink) return 24 + 2 * 0xFFFF;
    return kFixedHeaderSize;
}

// The setters answer "not supported" where the entry has no such thing.
Common::Error NotSupportedIsSuccess(Common::Error error) {
    // A NotSupported error becomes success; any other result passes through unchanged.
    if (error.Code() == NotSupported) return Common::Error();
    return error;
}

Common::Error Corrupt(const char* function, std::uint32_t line) {
    return PlainFileError(Corrupted, function, line);
}

}  // namespace

const Common::Error& RestoreState::Record(const Common::Error& failure, bool may_be_ignored) {
    // Only the first failure is kept, together with whether it may be ignored. The argument is
    // returned, so callers can record and return in one step.
    if (failure.Failed() && error.Succeeded()) {
        error = failure;
        error_may_be_ignored = may_be_ignored;
    }
    return failure;
}

RestoreChunkProcessor::~RestoreChunkProcessor() = default;

CommonRestoreChunkProcessor::CommonRestoreChunkProcessor(restore_target& target) {
    state_.target = &target;
}

CommonRestoreChunkProcessor::~CommonRestoreChunkProcessor() {
    // The output is closed before any removal, so the entry is no longer open when it is removed.
    state_.output.reset();
    // A failed restore removes the entry it made, unless that entry is a directory; when nothing
    // was made, nothing is removed.
    if (state_.error.Failed() && state_.created_kind != kNothingCreated &&
        state_.created_kind != entry_directory) {
        state_.target->Remove();
    }
}

Common::Error CommonRestoreChunkProcessor::CheckKind(std::uint32_t wanted) {
    // Before anything is made, any kind may be created. An entry already made as another kind
    // marks the stream as corrupt; for example, a symlink header after a directory attributes
    // chunk.
    if (state_.created_kind == kNothingCreated) return Common::Error();
    if (state_.created_kind == wanted) return Common::Error();
    return Corrupt("MayCreate", 1150);
}

Common::Error CommonRestoreChunkProcessor::MayCreateDir() {
    // Asking again for the kind already made does nothing; the same holds for the other MayCreate
    // methods.
    if (state_.created_kind == entry_directory) return Common::Error();
    Common::Error error = CheckKind(entry_directory);
    if (error.Succeeded()) error = state_.target->CreateDir();
    if (error.Failed()) return state_.Record(error);
    state_.created_kind = entry_directory;
    return error;
}

Common::Error CommonRestoreChunkProcessor::MayCreateFile() {
    if (state_.created_kind == entry_regular) return Common::Error();
    Common::Error error = CheckKind(entry_regular);
    // CreateFile fills state_.output, which later content chunks are written to.
    if (error.Succeeded()) error = state_.target->CreateFile(state_.output);
    if (error.Failed()) return state_.Record(error);
    state_.created_kind = entry_regular;
    return error;
}

Common::Error CommonRestoreChunkProcessor::MayCreateNode(std::uint32_t kind, std::uint32_t major,
                                                         std::uint32_t minor) {
    if (state_.created_kind == kind) return Common::Error();
    Common::Error error = CheckKind(kind);
    if (error.Succeeded())
        error = state_.target->CreateDeviceNode(kind, header_mode_, major, minor);
    if (error.Failed()) return state_.Record(error);
    state_.created_kind = kind;
    return error;
}

Common::Error CommonRestoreChunkProcessor::MayCreateLink(const char16_t* target) {
    if (state_.created_kind == entry_symlink) return Common::Error();
    Common::Error error = CheckKind(entry_symlink);
    if (error.Succeeded()) error = state_.target->CreateSymLink(target);
    if (error.Failed()) return state_.Record(error);
    state_.created_kind = entry_symlink;
    return error;
}

Common::Error CommonRestoreChunkProcessor::ProcessWinntStream(const std::uint8_t*, i_file&,
                                                              BackupCallback*) {
    // Streams of this kind are not handled here and always give NotSupported.
    return Common::MakeFileError(
        NotSupported, Common::MakeErrorLocation(kBackupSource, "ProcessWinntStream", 200));
}

Common::Error CommonRestoreChunkProcessor::ProcessContents(std::uint8_t type, i_file& payload,
                                                           BackupCallback* callback) {
    // Contents that arrive before any header make a regular file. That failure is already
    // recorded, so success is returned.
    if (state_.created_kind == kNothingCreated && MayCreateFile().Failed()) return Common::Error();
    // Entries other than regular files have no output, and their contents are not read here.
    if (state_.output == nullptr) return Common::Error();  // not a regular file
    ro_file& output = *state_.output;
    const Common::Error result =
        type == backup_chunk_plain_contents
            ? RestorePlainStream(payload, output, ~std::uint64_t{0}, callback)
            : RestoreWindowsStream(*this, payload, output, callback);
    // The output is flushed only after a successful copy; a failed flush is taken from last_error
    // and recorded.
    if (state_.Record(result).Succeeded()) {
        output.Flush();
        state_.Record(Common::Error::TakeError(output.last_error()));
    }
    // Failures live in state_, so the chunk itself always reports success.
    return Common::Error();
}

Common::Error CommonRestoreChunkProcessor::ProcessHeader(i_file& payload) {
    std::uint8_t fixed[kFixedHeaderSize];
    Common::Error error =
        ReadExactly(payload, fixed, sizeof fixed, EndOfFile, "ProcessChunk", 1152);
    if (error.Failed()) return state_.Record(error);
    // For example, size 28 with a device kind leaves 8 bytes for the major and minor numbers.
    const std::uint32_t size = GetU32(fixed);
    const std::uint32_t kind = GetU32(fixed + 4);
    // The size drives a read and an allocation: no more than the kind needs.
    if (size > MaxHeaderSize(kind)) return state_.Record(Corrupt("ProcessChunk", 1154));
    // A size below 20 reads nothing more. header_size_ then stays below the fixed size, and
    // FinishEntry applies the target's own file mode.
    std::vector<std::uint8_t> rest(size > kFixedHeaderSize ? size - kFixedHeaderSize : 0);
    if (!rest.empty()) {
        error = ReadExactly(payload, rest.data(), rest.size(), EndOfFile, "ProcessChunk", 1156);
        if (error.Failed()) return state_.Record(error);
    }
    header_size_ = size;
    header_kind_ = kind;
    header_uid_ = GetU32(fixed + 8);
    header_gid_ = GetU32(fixed + 12);
    header_mode_ = GetU32(fixed + 16);

    switch (kind) {
        case entry_regular:
        case 6:
            return MayCreateFile();
        case entry_directory:
            return MayCreateDir();
        case entry_char_device:
        case entry_block_device:
            // A device header must carry both numbers.
            if (rest.size() < 8) return state_.Record(Corrupt("ProcessChunk", 1158));
            return MayCreateNode(kind, GetU32(rest.data()), GetU32(rest.data() + 4));
        case entry_fifo:
        case entry_socket:
            return MayCreateNode(kind, 0, 0);
        case entry_symlink: {
            if (rest.size() < 2) return state_.Record(Corrupt("ProcessChunk", 1160));
            // The target length is a 16-bit count, low byte first. Length 3 needs 2 + 6 = 8 bytes
            // of rest.
            const std::size_t length = rest[0] | static_cast<std::size_t>(rest[1]) << 8;
            if (2 + 2 * length > rest.size()) return state_.Record(Corrupt("ProcessChunk", 1162));
            std::u16string target(length, u'\0');
            for (std::size_t i = 0; i < length; ++i) {
                // Each unit is two bytes, low byte first.
                target[i] = static_cast<char16_t>(rest[2 + 2 * i] | rest[3 + 2 * i] << 8);
            }
            return MayCreateLink(target.c_str());
        }
        default:
            // An unknown kind keeps whatever entry is already made; otherwise it becomes a regular
            // file.
            if (state_.created_kind != kNothingCreated) return Common::Error();
            return MayCreateFile();
    }
}

Common::Error CommonRestoreChunkProcessor::ProcessChunk(std::uint8_t type, i_file& payload,
                                                        RestoreChunkSource&,
                                                        BackupCallback* callback,
                                                        std::uint32_t flags) {
    switch (type) {
        case backup_chunk_attributes: {
            std::uint8_t value[4];
            const Common::Error error =
                ReadExactly(payload, value, 4, EndOfFile, "ProcessChunk", 1164);
            if (error.Failed()) return state_.Record(error);
            attributes_ = GetU32(value);
            // The directory bit makes the directory at once; all the attributes are kept for
            // FinishEntry.
            if ((attributes_ & kDirectoryAttribute) != 0) return MayCreateDir();
            return Common::Error();
        }
        case backup_chunk_win32_stream:
        case backup_chunk_plain_contents:
            return ProcessContents(type, payload, callback);
        case backup_chunk_reserved:
            if (state_.created_kind == kNothingCreated) {
                // A reserved chunk before any entry gives NotSupported, which DoRestore turns into
                // RecoverFailed.
                return state_.Record(PlainFileError(NotSupported, "ProcessChunk", 1166));
            }
            return Common::Error();
        case backup_chunk_times: {
            // With kRestoreNoTimes the payload is not read. Otherwise the modification time comes
            // first and then the creation time, 8 bytes each.
            if ((flags & kRestoreNoTimes) != 0) return Common::Error();
            std::uint8_t value[16];
            const Common::Error error =
                ReadExactly(payload, value, 16, EndOfFile, "ProcessChunk", 1168);
            if (error.Failed()) return state_.Record(error);
            modification_ms_ = GetU64(value);
            creation_ms_ = GetU64(value + 8);
            return Common::Error();
        }
        case backup_chunk_entry_header:
            return ProcessHeader(payload);
        default:
            // Unknown chunk types are skipped without reading their payload.
            return Common::Error();
    }
}

void CommonRestoreChunkProcessor::SetRestoredTimes(std::int64_t modification, std::int64_t creation,
                                                   std::int64_t access) {
    // Nothing is set once the restore has failed.
    if (state_.error.Failed()) return;
    // Missing times fall back in turn, so (0, 5000, 0) sets both modification and access to 5000.
    if (modification == 0) modification = creation;
    if (access == 0) access = modification;
    // An open output sets the times through its descriptor. Otherwise the target sets them by
    // path, without the creation time.
    if (state_.output != nullptr) {
        local_file_times_request request{};
        request.tag = kIoctlSetFileTimes;
        request.modification_ms = modification;
        request.creation_ms = creation;
        request.access_ms = access;
        state_.output->IOCTL(&request);
        // Failures here are recorded as ones the client may ignore.
        state_.Record(Common::Error::TakeError(state_.output->last_error()), true);
        return;
    }
    state_.Record(NotSupportedIsSuccess(state_.target->SetTimes(modification, access)), true);
}

void CommonRestoreChunkProcessor::FinishEntry(BackupCallback* callback) {
    // The setters' failures are the ones the client may choose to ignore.
    const auto record_setter = [this](const Common::Error& error) {
        state_.Record(NotSupportedIsSuccess(error), true);
    };
    if (state_.error.Succeeded()) {
        // An entry that no chunk made becomes an empty regular file.
        if (state_.created_kind == kNothingCreated && MayCreateFile().Failed()) return;
        ro_file* const output = state_.output.get();
        // An all-ones value is skipped; any other attributes are applied through the target.
        if (attributes_ != 0xFFFFFFFF) record_setter(state_.target->SetAttributes(attributes_));
        if (modification_ms_ != 0 || creation_ms_ != 0) {
            SetRestoredTimes(static_cast<std::int64_t>(modification_ms_),
                             static_cast<std::int64_t>(creation_ms_), 0);
        }
        // The permissions come last: the file was filled while only its
        // owner could read it.
        if (header_size_ >= kFixedHeaderSize) {
            // The owner is set before the permissions, and each setter runs only while no earlier
            // failure is recorded, so the first error stays.
            if (state_.error.Succeeded()) {
                record_setter(state_.target->SetOwner(header_uid_, header_gid_, output));
            }
            if (state_.error.Succeeded()) {
                record_setter(state_.target->SetPermissions(header_mode_, output));
            }
        } else if (state_.created_kind == entry_regular && state_.error.Succeeded()) {
            // Without a full header, a regular file gets the target's default file mode.
            record_setter(state_.target->SetPermissions(state_.target->FileMode(), output));
        }
    }
    // Only a failure to set attributes, times, owner or permissions is
    // the client's to ignore; the entry itself is complete then.
    if (state_.error.Failed() && state_.error_may_be_ignored) {
        // Without a callback, an ignorable failure is ignored.
        std::uint32_t answer = kSecurityAnswerIgnore;
        if (callback != nullptr) {
            Common::Error question =
                Common::MakeFileError(SecurityError, PosixSite("Ask4SecurityWriting", 1170));
            question.AttachCause(state_.error);
            std::u16string text;
            answer = callback->AskSecurity(question, text);
        }
        // Any other answer keeps the error; DoRestore returns it, and the destructor then removes
        // the entry.
        if (answer == kSecurityAnswerIgnore) state_.error = Common::Error();
    }
}

Common::Error CommonRestoreChunkProcessor::DoRestore(RestoreChunkSource& source,
                                                     BackupCallback* callback,
                                                     std::uint32_t flags) {
    while (state_.error.Succeeded()) {
        // Cancellation is checked before each chunk.
        if (Cancelled(callback)) {
            state_.Record(PlainFileError(Canceled, "DoRestore", 1172));
            break;
        }
        std::uint8_t type = 0;
        // Each payload is freed after its chunk; a null payload ends the stream.
        const std::unique_ptr<i_file> payload(source.NextChunk(type));
        if (payload == nullptr) break;
        // The loop stops after the first recorded failure.
        state_.Record(ProcessChunk(type, *payload, source, callback, flags));
    }
    // FinishEntry runs even after a failure or a cancel, so that ignorable failures can be offered
    // to the client.
    FinishEntry(callback);
    // A NotSupported failure is wrapped as RecoverFailed with the original as its cause; any other
    // result is returned as is.
    if (state_.error.Code() != NotSupported) return state_.error;
    Common::Error error = Common::MakeFileError(
        RecoverFailed, Common::MakeErrorLocation(kBackupSource, "DoRestore", 210));
    error.AttachCause(state_.error);
    return error;
}

}  // namespace RestoreHelpers
