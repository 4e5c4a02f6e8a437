#ifndef CORE_FILE_UNIX_POSIXSP_BACKUP_H
#define CORE_FILE_UNIX_POSIXSP_BACKUP_H

// Backup and restore of one directory entry as a sequence of typed chunks,
// reached through the "BKUP" and "RSTR" requests of a local directory. The
// archiving client supplies the sink or source of chunks and, optionally, a
// callback for progress, cancellation and security questions; how chunks are
// framed and stored is the client's business.
//
// Chunk payloads, all integers little-endian:
//   1 attributes: u32 DOS-style attribute bits
//   2 contents as a Win32 backup stream (read by the restore only)
//   3 reserved: never written; refused by the restore before the entry exists
//   4 plain contents: the file's bytes, in pieces of at most 16384 bytes
//   5 times: u64 modification, u64 creation (milliseconds since 1970)
//   6 entry header: u32 size, u32 kind, u32 uid, u32 gid, u32 mode, then
//     u32 major, u32 minor (devices) or u16 length and the UTF-16 target
//     with a terminating zero unit (symbolic links)
//   7 extended attributes: records {u16 name size with its zero byte,
//     u64 value size, name, value} until the payload ends
//   8 inode flags: u32 (written by the backup, not applied by the restore)

#include <cstdint>
#include <string>

#include "core/common/error.h"
#include "core/common/file_object.h"
#include "core/include/file/dir.h"
#include "core/include/file/file.h"

enum backup_chunk_type : std::uint32_t {
    backup_chunk_attributes = 1,
    backup_chunk_win32_stream = 2,
    backup_chunk_reserved = 3,
    backup_chunk_plain_contents = 4,
    backup_chunk_times = 5,
    backup_chunk_entry_header = 6,
    backup_chunk_extended_attributes = 7,
    backup_chunk_inode_flags = 8,
};

// Flags of the "BKUP" record.
constexpr std::uint32_t kBackupNoContents = 4;    // do not open the contents
constexpr std::uint32_t kBackupContentsOnly = 8;  // contents (and 7, 8) only
// Flags of the "RSTR" record.
constexpr std::uint32_t kRestoreNoTimes = 2;

// Room for one piece of a chunk, owned by whoever allocated it through
// BackupChunk::AllocateBuffer and released (deleted) by the backup once it is
// written.
class BackupBuffer {
public:
    virtual ~BackupBuffer();
    std::uint8_t* data = nullptr;
    std::uint64_t offset = 0;  // where the payload starts inside data
    std::uint64_t size = 0;    // payload bytes filled, set by the writer
};

// One chunk being written; deleting it ends the chunk. A failed write leaves
// its error stored in the chunk.
class BackupChunk : public virtual file_object {
public:
    ~BackupChunk() override;
    // Room for at least size bytes behind the offset; null when it fails.
    virtual BackupBuffer* AllocateBuffer(std::uint64_t size) = 0;
    // Appends the buffer's payload to the chunk.
    virtual void Write(BackupBuffer* buffer) = 0;
};

// Receives the chunks of a backup.
class BackupChunkSink : public virtual file_object {
public:
    ~BackupChunkSink() override;
    // The new chunk, owned by the caller; null (error stored) when it fails.
    virtual BackupChunk* StartChunk(std::uint32_t type) = 0;
};

// Answer of BackupCallback::AskSecurity that drops the error.
constexpr std::uint32_t kSecurityAnswerIgnore = 2;

class BackupCallback {
public:
    virtual ~BackupCallback();
    virtual bool IsCancelled() = 0;
    // Backup: the running total of contents bytes; restore: each piece.
    virtual void Progress(std::uint64_t bytes) = 0;
    // A failure of the restore's attributes, times, owner or permissions,
    // wrapped as 0x40023; kSecurityAnswerIgnore drops it.
    virtual std::uint32_t AskSecurity(const Common::Error& error, std::u16string& text) = 0;
};

// True when the client has asked to stop; no callback never cancels.
inline bool Cancelled(BackupCallback* callback) { return callback != nullptr && callback->IsCancelled(); }

// Hands the chunks of a restore out one at a time.
class RestoreChunkSource {
public:
    virtual ~RestoreChunkSource();
    // The next chunk's payload, read to its end (a read of 0 bytes), owned by
    // the caller; null when no chunk is left.
    virtual i_file* NextChunk(std::uint8_t& type) = 0;
};

// "BKUP" to a local directory: backs up the identified entry (the directory
// itself when the identifier is null) into the sink. The result is stored
// as the directory's error.
struct local_backup_request : ioctl_request {
    BackupChunkSink* sink;
    BackupCallback* callback;  // may be null
    std::uint32_t flags;
    std::uint32_t reserved;
    file_identifier* entry;
};

// "RSTR" to a local directory: creates the named entry of the directory
// from the chunks of the source. The name is one path component. The result
// is stored as the directory's error.
struct local_restore_request : ioctl_request {
    RestoreChunkSource* source;
    BackupCallback* callback;  // may be null
    std::uint32_t flags;
    std::uint32_t reserved;
    const char16_t* name;
};

static_assert(sizeof(local_backup_request) == 40, "BKUP record layout");
static_assert(sizeof(local_restore_request) == 40, "RSTR record layout");

class posix_dir;

Common::Error PosixBackupEntry(posix_dir& directory, file_identifier* entry, BackupChunkSink* sink,
                               BackupCallback* callback, std::uint32_t flags);
Common::Error PosixRestoreEntry(posix_dir& directory, const char16_t* name,
                                RestoreChunkSource* source, BackupCallback* callback,
                                std::uint32_t flags);

namespace internal {
// For tests: called as the backup is about to open the entry for its inode
// flags, after it read the entry's kind (null, the default, calls nothing).
using InodeFlagsHook = void (*)();
void SetInodeFlagsHook(InodeFlagsHook hook);
}  // namespace internal

// The error of a failed backup: code, message, raise site and reason, plus
// the UTF-16 fields "path" and "name" (field names "path,name,$module").
Common::Error MakeBackupEntryError(Common::ErrorCode code, const char16_t* message,
                                   const char16_t* path, const char16_t* name,
                                   Common::ErrorLocation location);

#endif
