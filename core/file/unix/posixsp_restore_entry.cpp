// The "RSTR" request of a local directory: the entry's name checked, the
// directory held open, the chunks processed, extended attributes included.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "core/file/path_error.h"
#include "core/file/unix/name_conversion.h"
#include "core/file/unix/posixsp_classes.h"
#include "core/file/unix/posixsp_restore.h"

namespace RestoreHelpers {
namespace {

using Common::FileErrorCode::Corrupted;
using Common::FileErrorCode::CreateFailed;
using Common::FileErrorCode::EndOfFile;
using Common::FileErrorCode::NotSupported;
using Common::FileErrorCode::OpenFailed;
using Common::FileErrorCode::ReadFailed;

// Source name placed in the location of every error that PosixBackupError builds.
constexpr char kPosixBackupSource[] = "core/file/unix/posix_backup";
// Each extended-attribute record starts with 10 bytes: a 2-byte little-endian name size, then an
// 8-byte little-endian value size.
constexpr std::uint64_t kRecordHeaderSize = 10;

Common::Error PosixBackupError(Common::ErrorCode code, const char* function, std::uint32_t line) {
    return Common::MakeFileError(code,
                                 Common::MakeErrorLocation(kPosixBackupSource, function, line));
}

// One component that stays inside the directory.
bool IsSingleComponent(const std::string& name) {
    // Refuses the empty name, "." and "..", and any name containing a slash, so the target only
    // ever touches one name inside the directory; "a/b" is refused while "a..b" passes.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

PosixRestoreChunkProcessor::PosixRestoreChunkProcessor(restore_target& target)
    : CommonRestoreChunkProcessor(target) {}

PosixRestoreChunkProcessor::~PosixRestoreChunkProcessor() = default;

Common::Error PosixRestoreChunkProcessor::ProcessChunk(std::uint8_t type, i_file& payload,
                                                       RestoreChunkSource& source,
                                                       BackupCallback* callback,
                                                       std::uint32_t flags) {
    // A target without a path is refused with ReadFailed before the common processor sees the
    // chunk.
    if (state().target == nullptr || state().target->path().empty()) {
        return PosixBackupError(ReadFailed, "ProcessChunk", 300);
    }
    // The common processor handles every chunk first; only if it succeeds does an
    // extended-attributes chunk go on to RestoreAttributes, which reads the same payload.
    const Common::Error error =
        CommonRestoreChunkProcessor::ProcessChunk(type, payload, source, callback, flags);
    if (error.Failed()) return error;
    if (type == backup_chunk_extended_attributes) return RestoreAttributes(payload);
    return Common::Error();
}

// Applies records one after another until the payload ends at a record boundary; for example, a
// header giving name size 9 and value size 3 is followed by 9 name bytes and 3 value bytes, and
// SetXattr receives that name and a 3-byte value.
Common::Error PosixRestoreChunkProcessor::RestoreAttributes(i_file& payload) {
    std::vector<std::uint8_t> name;
    std::vector<std::uint8_t> value;
    for (;;) {
        std::uint8_t header[kRecordHeaderSize];
        std::uint64_t count = 0;
        payload.Read(header, kRecordHeaderSize, &count);
        if (payload.failed()) return Common::Error::TakeError(payload.last_error());
        // Zero bytes at a record start is the normal end of the chunk; a header cut short is
        // EndOfFile.
        if (count == 0) return Common::Error();
        if (count < kRecordHeaderSize) return PosixBackupError(EndOfFile, "ProcessChunk", 310);
        // The name size is 16 bits, so it can reach 65535 before the bound check below.
        const std::uint64_t name_size = header[0] | static_cast<std::uint64_t>(header[1]) << 8;
        const std::uint64_t value_size = GetU64(header + 2);
        // The sizes come from the stream: bounded before anything is
        // allocated or read.
        if (name_size == 0 || name_size > kMaxAttributeName || value_size > kMaxAttributeValue) {
            return PosixBackupError(Corrupted, "ProcessChunk", 312);
        }
        // One extra zero byte ends the name so it can be passed as a C string; a 9-byte name gets
        // a 10-byte buffer.
        name.assign(name_size + 1, 0);
        value.assign(value_size, 0);
        Common::Error error =
            ReadExactly(payload, name.data(), name_size, EndOfFile, "ProcessChunk", 1176);
        // A zero-length value is not read, and SetXattr is given size 0.
        if (error.Succeeded() && value_size != 0) {
            error = ReadExactly(payload, value.data(), value_size, EndOfFile, "ProcessChunk", 1177);
        }
        if (error.Failed()) return error;
        const char* attribute = reinterpret_cast<const char*>(name.data());
        // Whether the entry is a directory comes from created_kind, the kind recorded for what
        // this restore made.
        error = state().target->SetXattr(attribute, value.data(), value_size, state().output.get(),
                                         state().created_kind == entry_directory);
        // Only the SELinux label may go unset when it is not supported; NotSupported for any other
        // attribute ends the chunk with that error.
        if (error.Code() == NotSupported && std::strcmp(attribute, "security.selinux") == 0)
            continue;
        if (error.Failed()) return error;
    }
}

}  // namespace RestoreHelpers

Common::Error PosixRestoreEntry(posix_dir& directory, const char16_t* name,
                                RestoreChunkSource* source, BackupCallback* callback,
                                std::uint32_t flags) {
    using namespace RestoreHelpers;
    // A null name becomes empty and meets the same CreateFailed refusal as an invalid name.
    const std::string narrow = name != nullptr ? WideToNativePath(name) : std::string();
    if (!IsSingleComponent(narrow)) {
        return MakePathError(CreateFailed, FileMessage(CreateFailed), narrow.c_str(),
                             PosixSite("PosixRestoreEntry", 1194));
    }
    if (source == nullptr) return PlainFileError(ReadFailed, "PosixRestoreEntry", 1195);
    // The directory is opened once, without following a link as its last component; every later
    // step goes relative to this descriptor, and O_CLOEXEC keeps it out of child processes.
    const int fd =
        ::open(directory.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return PosixError(OpenFailed, directory.path().c_str(), nullptr, "PosixRestoreEntry", 1196);
    }
    // The target takes over fd, so it is not closed here.
    restore_target target(directory, fd, directory.path(), narrow, name);
    // Declared after the target, so the processor is destroyed before the target it refers to.
    PosixRestoreChunkProcessor processor(target);
    return processor.DoRestore(*source, callback, flags);
}
