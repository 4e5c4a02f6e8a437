#ifndef CORE_FILE_UNIX_POSIXSP_RESTORE_H
#define CORE_FILE_UNIX_POSIXSP_RESTORE_H

// The pieces of the restore of one entry, shared by its sources. Users go
// through the "RSTR" request (posixsp_backup.h).

#include <cstdint>
#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/file/unix/posixsp_backup.h"
#include "core/include/file/file.h"

class posix_dir;

namespace RestoreHelpers {

// Little-endian numbers of the stream's records.
inline std::uint32_t GetU32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

inline std::uint64_t GetU64(const std::uint8_t* at) {
    return static_cast<std::uint64_t>(GetU32(at)) | static_cast<std::uint64_t>(GetU32(at + 4)) << 32;
}

constexpr std::uint32_t kNothingCreated = 0xFFFFFFFF;

// The one entry being restored: a single name inside a directory held open
// by descriptor. Every call works relative to that descriptor and never
// follows a symbolic link at the name, so neither a link planted at the name
// nor a renamed ancestor can send the restore elsewhere.
class restore_target {
public:
    // Takes over the directory descriptor; directory_path and name are for
    // the errors; name is one path component.
    restore_target(posix_dir& directory, int directory_fd, std::string directory_path,
                   std::string name, const char16_t* wide_name);
    ~restore_target();
    restore_target(const restore_target&) = delete;
    restore_target& operator=(const restore_target&) = delete;

    // A directory (0755 before the umask); an existing directory (not a link
    // to one) counts as made.
    Common::Error CreateDir();
    // A regular file open for writing, mode 0600 while it is filled; an
    // existing regular file is narrowed to 0600 and emptied. A link or any
    // other kind of entry at the name is refused.
    Common::Error CreateFile(std::unique_ptr<ro_file>& output);
    // The mode the regular file ends with when the stream records none:
    // 0644 less the umask for a file CreateFile made, the mode it had for
    // one that was there.
    std::uint32_t FileMode() const { return file_mode_; }
    Common::Error CreateDeviceNode(std::uint32_t kind, std::uint32_t mode, std::uint32_t major,
                                   std::uint32_t minor);
    Common::Error CreateSymLink(const char16_t* target);

    // 0x4000e: not supported, which the restore counts as success.
    Common::Error SetAttributes(std::uint32_t attributes);
    // The entry's own times (0x4000e for a symbolic link).
    Common::Error SetTimes(std::int64_t modification_ms, std::int64_t access_ms);
    // Through the output when one is open; a link itself, not its target.
    Common::Error SetOwner(std::uint32_t uid, std::uint32_t gid, ro_file* output);
    // Through the output when one is open; 0x4000e for a symbolic link.
    Common::Error SetPermissions(std::uint32_t mode, ro_file* output);
    // Through the output when one is open, else through the directory
    // descriptor without following a link at the name.
    Common::Error SetXattr(const char* attribute, const void* value, std::size_t size,
                           ro_file* output, bool is_directory);
    // Removes what the restore created (not a directory); errors ignored.
    void Remove();

    // directory path + "/" + name.
    const std::string& path() const { return path_; }

private:
    // The output's descriptor, from the open-file registry, or -1 (errno
    // set); created tells whether this open made the file.
    int OpenFile(bool& created);

    posix_dir& directory_;
    int directory_fd_;
    std::string path_;
    std::string name_;
    const char16_t* wide_name_;
    std::uint32_t file_mode_ = 0644;
};

// What the processor and the operations it calls share.
struct RestoreState {
    std::uint32_t created_kind = kNothingCreated;
    restore_target* target = nullptr;  // not owned
    std::unique_ptr<ro_file> output;   // a created regular file
    Common::Error error;               // the first failure
    // The first failure came from setting attributes, times, owner or
    // permissions, which the client may choose to ignore.
    bool error_may_be_ignored = false;

    // Keeps the first failure only; answers the error given.
    const Common::Error& Record(const Common::Error& failure, bool may_be_ignored = false);
};

class RestoreChunkProcessor {
public:
    virtual ~RestoreChunkProcessor();
};

class CommonRestoreChunkProcessor : public RestoreChunkProcessor {
public:
    explicit CommonRestoreChunkProcessor(restore_target& target);
    ~CommonRestoreChunkProcessor() override;
    CommonRestoreChunkProcessor(const CommonRestoreChunkProcessor&) = delete;
    CommonRestoreChunkProcessor& operator=(const CommonRestoreChunkProcessor&) = delete;

    virtual Common::Error ProcessChunk(std::uint8_t type, i_file& payload,
                                       RestoreChunkSource& source, BackupCallback* callback,
                                       std::uint32_t flags);
    virtual Common::Error DoRestore(RestoreChunkSource& source, BackupCallback* callback,
                                    std::uint32_t flags);
    // 0x4000e: the stream is left to the default handling.
    virtual Common::Error ProcessWinntStream(const std::uint8_t* stream_header, i_file& payload,
                                             BackupCallback* callback);

protected:
    RestoreState& state() { return state_; }
    Common::Error MayCreateFile();
    Common::Error MayCreateDir();

private:
    Common::Error ProcessContents(std::uint8_t type, i_file& payload, BackupCallback* callback);
    Common::Error ProcessHeader(i_file& payload);
    Common::Error CheckKind(std::uint32_t wanted);
    Common::Error MayCreateNode(std::uint32_t kind, std::uint32_t major, std::uint32_t minor);
    Common::Error MayCreateLink(const char16_t* target);
    void SetRestoredTimes(std::int64_t modification, std::int64_t creation, std::int64_t access);
    void FinishEntry(BackupCallback* callback);

    std::uint64_t modification_ms_ = 0;
    std::uint64_t creation_ms_ = 0;
    std::uint32_t attributes_ = 0xFFFFFFFF;  // none received
    std::uint32_t header_size_ = 0;          // below 20: no header received
    std::uint32_t header_kind_ = 0;
    std::uint32_t header_uid_ = 0;
    std::uint32_t header_gid_ = 0;
    std::uint32_t header_mode_ = 0;
    RestoreState state_;
};

// Adds the extended attributes of chunk 7; inode flags (chunk 8) are not
// applied.
class PosixRestoreChunkProcessor final : public CommonRestoreChunkProcessor {
public:
    explicit PosixRestoreChunkProcessor(restore_target& target);
    ~PosixRestoreChunkProcessor() override;

    Common::Error ProcessChunk(std::uint8_t type, i_file& payload, RestoreChunkSource& source,
                               BackupCallback* callback, std::uint32_t flags) override;

private:
    Common::Error RestoreAttributes(i_file& payload);
};

// Reads exactly size bytes of the payload. A payload error is moved out of
// the payload; a shorter payload gives short_code, stored on the payload.
Common::Error ReadExactly(i_file& payload, void* buffer, std::uint64_t size,
                          Common::ErrorCode short_code, const char* function, std::uint32_t line);

// Copies the payload to the output, at most limit bytes.
Common::Error RestorePlainStream(i_file& payload, ro_file& output, std::uint64_t limit,
                                 BackupCallback* callback);
// Writes the data and sparse blocks of a Win32 backup stream to the output.
Common::Error RestoreWindowsStream(CommonRestoreChunkProcessor& processor, i_file& payload,
                                   ro_file& output, BackupCallback* callback);

// Largest extended-attribute value and name (with its zero byte) accepted.
constexpr std::uint64_t kMaxAttributeValue = 65536;
constexpr std::uint64_t kMaxAttributeName = 256;

}  // namespace RestoreHelpers

#endif
