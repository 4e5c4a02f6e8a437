// Backup of one local entry as typed chunks: attributes, contents, times and
// the entry header first, then the extended attributes and inode flags.
#include "core/file/unix/posixsp_backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/file/unix/file_registry.h"
#include "core/file/unix/name_conversion.h"
#include "core/file/unix/posixsp_classes.h"

namespace {

using Common::FileErrorCode::BackupFailed;
using Common::FileErrorCode::Canceled;
using Common::FileErrorCode::NotSupported;
using Common::FileErrorCode::OpenFailed;
using Common::FileErrorCode::OutOfMemory;
using Common::FileErrorCode::ReadFailed;
using Common::FileErrorCode::UnsupportedFileType;
using Common::FileErrorCode::WriteFailed;

constexpr char kBackupSource[] = "core/file/backup";
constexpr char kPosixBackupSource[] = "core/file/unix/posix_backup";
// Size of each piece of chunk 4, as the chunk layout requires: a file of 20000 bytes is read as
// pieces of 16384 and then 3616 bytes.
constexpr std::uint64_t kPieceSize = 16384;
// What GetAttributes and GetMode answer when they know nothing; WriteMainChunks treats this value
// as unknown in both places.
constexpr std::uint32_t kNoAttributes = 0xFFFFFFFF;
// The DOS directory attribute bit, used when an entry's attributes are unknown but its kind is
// above 127.
constexpr std::uint32_t kDirectoryAttribute = 0x10;

// Test hook run by ReadInodeFlags; it is atomic so that a hook stored on one thread is seen by a
// backup on another, the release store in SetInodeFlagsHook pairing with the acquire load.
std::atomic<internal::InodeFlagsHook> g_inode_flags_hook{nullptr};

// Little-endian stores, as every chunk payload requires: PutU32 of 0x12345678 writes the bytes 78
// 56 34 12.
void PutU16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void PutU32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void PutU64(std::uint8_t* at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Turns an object's stored error into the result; when the call failed without storing one, an
// error with the fallback code is used, so a null answer is never reported as success.
Common::Error TakeOr(file_object& object, Common::ErrorCode fallback, const char* function,
                     std::uint32_t line) {
    Common::Error error = Common::Error::TakeError(object.last_error());
    if (error.Succeeded()) error = PlainFileError(fallback, function, line);
    return error;
}

// The sink's chunk, or its stored error.
Common::Error StartChunk(BackupChunkSink& sink, std::uint32_t type,
                         std::unique_ptr<BackupChunk>& chunk) {
    // The caller's unique_ptr owns the chunk, and deleting it ends the chunk, so the chunk ends on
    // every return path of the caller.
    chunk.reset(sink.StartChunk(type));
    if (chunk == nullptr) return TakeOr(sink, WriteFailed, "StartChunk", 850);
    return Common::Error();
}

Common::Error AllocateBuffer(BackupChunk& chunk, std::uint64_t size,
                             std::unique_ptr<BackupBuffer>& buffer) {
    buffer.reset(chunk.AllocateBuffer(size));
    // A buffer object without storage counts as a failed allocation and is deleted at once, so no
    // caller writes through a null data pointer.
    if (buffer == nullptr || buffer->data == nullptr) {
        buffer.reset();
        return TakeOr(chunk, OutOfMemory, "AllocateBuffer", 852);
    }
    return Common::Error();
}

// Writes the buffer and releases it; the chunk's stored error is the result.
Common::Error WriteBuffer(BackupChunk& chunk, std::unique_ptr<BackupBuffer>& buffer) {
    // The buffer is released right after Write, whether or not the write succeeded, so callers
    // must not touch it afterwards.
    chunk.Write(buffer.get());
    buffer.reset();
    return Common::Error::TakeError(chunk.last_error());
}

// A chunk of one buffer holding exactly the payload.
Common::Error WriteFixedChunk(BackupChunkSink& sink, std::uint32_t type,
                              const std::uint8_t* payload, std::uint64_t size) {
    // The chunk ends when this pointer goes out of scope, after the single write or at the first
    // failure.
    std::unique_ptr<BackupChunk> chunk;
    Common::Error error = StartChunk(sink, type, chunk);
    if (error.Failed()) return error;
    std::unique_ptr<BackupBuffer> buffer;
    error = AllocateBuffer(*chunk, size, buffer);
    if (error.Failed()) return error;
    // A zero size skips the copy, so a null payload is allowed then.
    if (size != 0) std::memcpy(buffer->data + buffer->offset, payload, size);
    buffer->size = size;
    return WriteBuffer(*chunk, buffer);
}

Common::Error CanceledError(std::uint32_t line) {
    return PlainFileError(Canceled, "BackupPlainStream", line);
}

// Copies the file into the chunk piece by piece until a read answers 0 bytes, and each piece gets
// a fresh buffer. Cancellation is checked before the first read, before each write and after each
// progress report. For 20000 bytes the pieces are 16384 and 3616 bytes, progress reports 16384 and
// then 20000, and the buffer of the final zero-byte read is simply dropped.
Common::Error BackupPlainStream(i_file& file, BackupChunk& chunk, BackupCallback* callback) {
    if (Cancelled(callback)) return CanceledError(854);
    std::uint64_t total = 0;
    bool written = false;
    for (;;) {
        std::unique_ptr<BackupBuffer> buffer;
        Common::Error error = AllocateBuffer(chunk, kPieceSize, buffer);
        if (error.Failed()) return error;
        std::uint64_t count = 0;
        // A read may return fewer bytes than asked; only a count of 0 ends the loop.
        file.Read(buffer->data + buffer->offset, kPieceSize, &count);
        if (file.failed()) return Common::Error::TakeError(file.last_error());
        if (count == 0) {
            // Once a piece has been written, the final empty read adds nothing to the chunk.
            if (written) return Common::Error();
            // An empty file still gives one (empty) piece.
            buffer->size = 0;
            return WriteBuffer(chunk, buffer);
        }
        buffer->size = count;
        if (Cancelled(callback)) return CanceledError(856);
        error = WriteBuffer(chunk, buffer);
        if (error.Failed()) return error;
        written = true;
        total += count;
        // Progress gets the running total, not the size of this piece.
        if (callback != nullptr) callback->Progress(total);
        if (Cancelled(callback)) return CanceledError(858);
    }
}

// A null identifier means the directory itself, described by its self iterator. Either iterator
// may be null, and the returned pointer owns it.
std::unique_ptr<i_dir::iterator> EntryIterator(posix_dir& directory, file_identifier* entry) {
    return std::unique_ptr<i_dir::iterator>(entry != nullptr ? directory.GetIterator(entry)
                                                             : directory.GetSelfIterator());
}

// Chunks 1, 4, 5 and 6, written while the entry's iterator stands on it.
Common::Error WriteMainChunks(i_dir::iterator& entry, i_file* contents, std::uint32_t kind,
                              BackupChunkSink* sink, BackupCallback* callback,
                              std::uint32_t flags) {
    // Without a sink nothing is written, not even the attributes.
    if (sink == nullptr) return PlainFileError(WriteFailed, "CommonBackupFile", 860);
    // With kBackupContentsOnly only chunk 4 is written here; chunks 1, 5 and 6 are skipped.
    const bool contents_only = (flags & kBackupContentsOnly) != 0;
    if (!contents_only) {
        std::uint32_t attributes = entry.GetAttributes();
        // Unknown attributes are replaced rather than written as all ones: a kind above 127 gets
        // the directory bit, and any other kind gets 0.
        if (attributes == kNoAttributes) attributes = kind > 127 ? kDirectoryAttribute : 0;
        std::uint8_t payload[4];
        PutU32(payload, attributes);
        const Common::Error error = WriteFixedChunk(*sink, backup_chunk_attributes, payload, 4);
        if (error.Failed()) return error;
    }
    // Contents come only from the caller. The chunk is started even for an empty file, which then
    // gets one empty piece.
    if (contents != nullptr) {
        std::unique_ptr<BackupChunk> chunk;
        Common::Error error = StartChunk(*sink, backup_chunk_plain_contents, chunk);
        if (error.Failed()) return error;
        error = BackupPlainStream(*contents, *chunk, callback);
        if (error.Failed()) return error;
    }
    if (contents_only) return Common::Error();

    const std::int64_t modified = entry.GetModificationTime();
    const std::int64_t created = entry.GetCreationTime();
    // When both times are 0, no times chunk is written.
    if (modified != 0 || created != 0) {
        std::uint8_t payload[16];
        PutU64(payload, static_cast<std::uint64_t>(modified));
        PutU64(payload + 8, static_cast<std::uint64_t>(created));
        const Common::Error error = WriteFixedChunk(*sink, backup_chunk_times, payload, 16);
        if (error.Failed()) return error;
    }

    const std::uint32_t mode = entry.GetMode();
    // Kinds from entry_char_device to entry_symlink, inclusive, always get a header; any other
    // kind gets none when its mode is unknown.
    const bool special = kind >= entry_char_device && kind <= entry_symlink;
    if (!special && mode == kNoAttributes) return Common::Error();
    // The fixed part is 20 bytes. Devices add 8 bytes; symbolic links add the 2-byte length, 2
    // bytes per unit and the 2-byte terminating zero.
    std::vector<std::uint8_t> header(20);
    // A device header is 28 bytes, with major at offset 20 and minor at 24.
    if (kind == entry_char_device || kind == entry_block_device) {
        header.resize(28);
        PutU32(header.data() + 20, entry.GetDeviceMajor());
        PutU32(header.data() + 24, entry.GetDeviceMinor());
    } else if (kind == entry_symlink) {
        const char16_t* target = entry.GetSymLinkTarget();
        std::size_t length = target != nullptr ? std::char_traits<char16_t>::length(target) : 0;
        // The length field holds 16 bits; a longer target cannot exist on a
        // local file system (PATH_MAX), so this only guards the format.
        if (length > 0xFFFF) length = 0xFFFF;
        // A target "ab" gives 28 bytes: length 2 at offset 20, the units at 22 and 24, and the
        // terminating zero at 26.
        header.resize(24 + 2 * length);
        PutU16(header.data() + 20, static_cast<std::uint16_t>(length));
        for (std::size_t i = 0; i < length; ++i) {
            PutU16(header.data() + 22 + 2 * i, static_cast<std::uint16_t>(target[i]));
        }
        PutU16(header.data() + 22 + 2 * length, 0);
    }
    // The size field holds the header's own length, written once the variant part has fixed it.
    PutU32(header.data(), static_cast<std::uint32_t>(header.size()));
    PutU32(header.data() + 4, kind);
    PutU32(header.data() + 8, entry.GetUid());
    PutU32(header.data() + 12, entry.GetGid());
    PutU32(header.data() + 16, mode);
    return WriteFixedChunk(*sink, backup_chunk_entry_header, header.data(), header.size());
}

// Writes chunks 1, 4, 5 and 6 of one entry. A failure to get the iterator or to open the contents
// is returned as it is. Only a failure inside WriteMainChunks is wrapped as BackupFailed, with the
// directory's path and the entry's name, and the original error is attached as its cause.
Common::Error CommonBackupFile(posix_dir& directory, file_identifier* id, BackupChunkSink* sink,
                               BackupCallback* callback, std::uint32_t flags) {
    const std::unique_ptr<i_dir::iterator> entry = EntryIterator(directory, id);
    if (entry == nullptr) return TakeOr(directory, ReadFailed, "CommonBackupFile", 862);
    const std::uint32_t kind = entry->GetType();
    std::unique_ptr<i_file> contents;
    // Contents are read only for an identified entry, never for the directory itself, and not when
    // kBackupNoContents is set.
    if (id != nullptr && (kind == entry_regular || kind == 6) && (flags & kBackupNoContents) == 0) {
        // Only a regular file is opened: the name may have been replaced by
        // a FIFO or a link since the iterator looked at it.
        contents.reset(OpenRegularI(directory, entry.get(), true));
        if (contents == nullptr) return TakeOr(directory, ReadFailed, "CommonBackupFile", 864);
    }
    const Common::Error failure =
        WriteMainChunks(*entry, contents.get(), kind, sink, callback, flags);
    // Success passes through unchanged.
    if (failure.Succeeded()) return failure;
    Common::Error error = MakeBackupEntryError(
        BackupFailed, FileMessage(BackupFailed), directory.GetFullPath(), entry->GetName(),
        Common::MakeErrorLocation(kBackupSource, "CommonBackupFile", 100));
    error.AttachCause(failure);
    return error;
}

// lgetxattr reads the attribute of the entry itself, not of a link's target, and a null buffer of
// size 0 asks only for the value's size. The error carries the path and the attribute name as its
// two paths.
Common::Error GetXattr(const std::string& path, const char* name, void* buffer, std::size_t size,
                       std::size_t& out_size) {
    const ssize_t count = ::lgetxattr(path.c_str(), name, buffer, size);
    if (count < 0) {
        return MakePosixError(ReadFailed, FileMessage(ReadFailed), path.c_str(), name,
                              Common::MakeErrorLocation(kPosixBackupSource, "GetXattr", 110));
    }
    out_size = static_cast<std::size_t>(count);
    return Common::Error();
}

// The NUL-separated attribute names of the entry. A file system without
// extended attributes, for one, answers 0x4000e.
Common::Error GetXAttrNameList(const std::string& path, std::vector<char>& names) {
    names.clear();
    // Asks for the list's size, then fills a buffer of that size, for up to four rounds while the
    // list grows in between (ERANGE). A size of 0 is an empty list and a success. Any other
    // failure, or four rounds lost, gives NotSupported with errno, which MakePosixError may
    // replace with a code of its own.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
        if (size <= 0) {
            if (size == 0) return Common::Error();
            break;
        }
        names.assign(static_cast<std::size_t>(size), '\0');
        const ssize_t count = ::llistxattr(path.c_str(), names.data(), names.size());
        if (count >= 0) {
            // The second answer may be shorter than the first, so the list is cut to what was
            // returned.
            names.resize(static_cast<std::size_t>(count));
            return Common::Error();
        }
        names.clear();
        if (errno != ERANGE) break;
        // The list grew between the two calls: ask again.
    }
    return MakePosixError(NotSupported, FileMessage(NotSupported), path.c_str(), nullptr,
                          Common::MakeErrorLocation(kPosixBackupSource, "GetXAttrNameList", 120));
}

// Writes one record of chunk 7 as its own buffer: the value size is asked first to size the
// buffer, then the value is read straight into place. For name "user.x" and a 3-byte value the
// buffer is 20 bytes: name size 7 at offset 0, value size 3 at 2, the name with its zero at 10 to
// 16, and the value from 17.
Common::Error WriteAttributeRecord(BackupChunk& chunk, const std::string& path, const char* name) {
    std::size_t value_size = 0;
    Common::Error error = GetXattr(path, name, nullptr, 0, value_size);
    if (error.Failed()) return error;
    const std::size_t name_length = std::strlen(name);
    std::unique_ptr<BackupBuffer> buffer;
    error = AllocateBuffer(chunk, 11 + name_length + value_size, buffer);
    if (error.Failed()) return error;
    std::uint8_t* record = buffer->data + buffer->offset;
    std::size_t read = 0;
    error = GetXattr(path, name, record + 11 + name_length, value_size, read);
    if (error.Failed()) return error;
    PutU16(record, static_cast<std::uint16_t>(name_length + 1));
    // The value size written is what the second read returned, and buffer->size follows it too.
    PutU64(record + 2, read);
    std::memcpy(record + 10, name, name_length + 1);
    buffer->size = 11 + name_length + read;
    return WriteBuffer(chunk, buffer);
}

Common::Error WriteAttributesChunk(BackupChunkSink& sink, const std::string& path) {
    std::unique_ptr<BackupChunk> chunk;
    // The chunk is started before the names are listed, so an entry without extended attributes
    // still gets an empty chunk 7.
    Common::Error error = StartChunk(sink, backup_chunk_extended_attributes, chunk);
    if (error.Failed()) return error;
    std::vector<char> names;
    // Without a list the chunk stays empty and the backup goes on.
    if (GetXAttrNameList(path, names).Failed()) return Common::Error();
    // Walks the NUL-separated list. An empty name, or one not terminated inside the list, ends the
    // walk without error, and the records already written stand.
    for (std::size_t at = 0; at < names.size();) {
        const char* name = names.data() + at;
        const std::size_t length = strnlen(name, names.size() - at);
        if (length == 0 || at + length >= names.size()) break;
        error = WriteAttributeRecord(*chunk, path, name);
        if (error.Failed()) return error;
        at += length + 1;
    }
    return Common::Error();
}

// The inode flags of the entry at path. The entry may have been replaced
// since its kind was read: the open neither follows a link nor waits for a
// FIFO's writer, and only a regular file or a directory is asked.
Common::Error ReadInodeFlags(const std::string& path, std::uint32_t& flags) {
    // The hook runs before the open, so a test can replace the entry between the reading of its
    // kind and this open.
    if (internal::InodeFlagsHook hook = g_inode_flags_hook.load(std::memory_order_acquire)) hook();
    // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps a FIFO without a
    // writer from blocking; the kind is then checked on the descriptor itself.
    const int fd = RegistryOpen(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd == -1) return PosixError(OpenFailed, path.c_str(), nullptr, "GetInodeFlags", 868);
    // From here on, every return closes the descriptor through the file object.
    posix_file file(fd, true);  // gives the descriptor back to the registry
    struct stat64 status {};
    if (::fstat64(fd, &status) != 0) {
        return PosixError(OpenFailed, path.c_str(), nullptr, "GetInodeFlags", 870);
    }
    // The check applies to what was actually opened, not to the kind read earlier by name.
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
        return PlainFileError(UnsupportedFileType, "GetInodeFlags", 872);
    }
    inode_flags_request request{};
    request.tag = kIoctlGetInodeFlags;
    // The flags come through the file's own inode-flags request. Its stored error is the result,
    // and flags takes whatever the request answered.
    file.IOCTL(&request);
    flags = request.flags;
    return Common::Error::TakeError(file.last_error());
}

}  // namespace

namespace internal {
void SetInodeFlagsHook(InodeFlagsHook hook) { g_inode_flags_hook.store(hook, std::memory_order_release); }
}  // namespace internal

// Backs up one entry in full: chunks 1, 4, 5 and 6, then chunk 7, then chunk 8. Each step opens
// its own iterator, so the entry is looked up twice. kBackupContentsOnly affects only the first
// step; chunks 7 and 8 are still written.
Common::Error PosixBackupEntry(posix_dir& directory, file_identifier* id, BackupChunkSink* sink,
                               BackupCallback* callback, std::uint32_t flags) {
    Common::Error error = CommonBackupFile(directory, id, sink, callback, flags);
    if (error.Failed()) return error;

    const std::unique_ptr<i_dir::iterator> entry = EntryIterator(directory, id);
    if (entry == nullptr) return TakeOr(directory, ReadFailed, "PosixBackupEntry", 866);
    const std::uint32_t kind = entry->GetType();
    // For the directory itself the name is left out, so the path is the directory's full path
    // alone.
    const char16_t* name = id != nullptr ? entry->GetName() : nullptr;
    const char16_t* full_path = directory.GetFullPath();
    std::u16string wide_path;
    if (full_path != nullptr) wide_path.append(full_path);
    if (name != nullptr) wide_path.append(name);
    // The extended-attribute path goes through the wide full path and back to a narrow path,
    // unlike the inode-flags path below.
    const std::string path = WideToNativePath(wide_path.c_str());

    error = WriteAttributesChunk(*sink, path);
    if (error.Failed()) return error;

    // Inode flags are read only for regular files and directories; any other kind ends the backup
    // here with success.
    if (kind != entry_regular && kind != entry_directory) return Common::Error();
    // The entry by its own bytes; the directory itself without an identifier.
    std::string flags_path = directory.path();
    if (id != nullptr) {
        auto* local_entry = dynamic_cast<posix_dir::stat_iterator*>(entry.get());
        const char* narrow = local_entry != nullptr ? local_entry->GetNarrowName() : nullptr;
        // An entry whose iterator is not a local one, or that has no narrow name, gets no chunk 8,
        // and the backup still succeeds.
        if (narrow == nullptr) return Common::Error();
        NormalizePath(flags_path, narrow);
    }
    std::uint32_t inode_flags = 0;
    // A failure to read the flags, or flags of 0, leaves chunk 8 out without failing the backup.
    if (ReadInodeFlags(flags_path, inode_flags).Failed() || inode_flags == 0) {
        return Common::Error();
    }
    std::uint8_t payload[4];
    PutU32(payload, inode_flags);
    return WriteFixedChunk(*sink, backup_chunk_inode_flags, payload, 4);
}
