#ifndef TESTS_CORE_FILE_UNIX_ARCHIVING_CLIENT_H
#define TESTS_CORE_FILE_UNIX_ARCHIVING_CLIENT_H

// A small archiving client for the "BKUP" and "RSTR" requests of a local
// directory: a sink that keeps the chunks in memory, a source that hands
// them out again, a callback that records what it is told, and builders of
// chunk payloads.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/file/unix/posixsp_backup.h"
#include "core/include/file/dir.h"

namespace ArchiveTesting {

using Bytes = std::vector<std::uint8_t>;

struct Chunk {
    std::uint32_t type = 0;
    Bytes payload;
    std::vector<std::uint64_t> pieces;  // the size of each buffer written
};

// Keeps every chunk it is given. Each buffer reserves a few framing bytes
// before the payload, as a real sink would, so the offset is honoured.
class MemorySink final : public BackupChunkSink {
public:
    BackupChunk* StartChunk(std::uint32_t type) override;

    std::vector<Chunk> chunks;
    std::vector<std::uint32_t> Types() const;
    const Chunk* Find(std::uint32_t type) const;

    // Failures on demand: StartChunk of this type fails (0 = none), and the
    // first write of a chunk of this type fails (0 = none).
    std::uint32_t fail_start_type = 0;
    std::uint32_t fail_write_type = 0;
};

// Answers the backup and restore; records progress and security questions.
class RecordingCallback final : public BackupCallback {
public:
    bool IsCancelled() override;
    void Progress(std::uint64_t bytes) override;
    std::uint32_t AskSecurity(const Common::Error& error, std::u16string& text) override;

    // Cancelled once this many progress reports came in (-1: never).
    int cancel_after_progress = -1;
    std::uint32_t security_answer = kSecurityAnswerIgnore;
    std::vector<std::uint64_t> progress;
    std::vector<Common::Error> questions;
};

// Hands the chunks out in order. observe, when set, runs before each chunk
// is handed out (with the number of chunks handed out so far) and once more
// when none is left.
class MemorySource final : public RestoreChunkSource {
public:
    MemorySource() = default;
    explicit MemorySource(std::vector<Chunk> list) : chunks(std::move(list)) {}
    i_file* NextChunk(std::uint8_t& type) override;

    std::vector<Chunk> chunks;
    std::function<void(std::size_t handed_out)> observe;
    std::size_t next = 0;
};

// The requests, sent through the directory's IOCTL; the result is the
// directory's error afterwards.
Common::Error Backup(rio_dir& directory, file_identifier* entry, BackupChunkSink* sink,
                     BackupCallback* callback, std::uint32_t flags = 0);
Common::Error Restore(rio_dir& directory, const char16_t* name, RestoreChunkSource* source,
                      BackupCallback* callback, std::uint32_t flags = 0);

// Payload builders.
Bytes U32(std::uint32_t value);
Bytes TimesPayload(std::uint64_t modification_ms, std::uint64_t creation_ms);
Bytes HeaderPayload(std::uint32_t kind, std::uint32_t uid, std::uint32_t gid, std::uint32_t mode);
Bytes DeviceHeaderPayload(std::uint32_t kind, std::uint32_t mode, std::uint32_t major,
                          std::uint32_t minor);
Bytes LinkHeaderPayload(const std::u16string& target, std::uint32_t mode = 0120777);
Bytes XattrRecord(const std::string& name, const std::string& value);
// A record whose sizes are given as they stand, for damaged streams.
Bytes XattrRecordRaw(std::uint16_t name_size, std::uint64_t value_size, const std::string& bytes);
// One header of a Win32 backup stream, and a sparse block with its offset.
Bytes Win32StreamHeader(std::uint32_t id, std::uint64_t size, std::uint32_t name_size = 0);
Bytes Win32SparseBlock(std::uint64_t offset, const std::string& data);
Bytes Concat(std::initializer_list<Bytes> parts);
Bytes BytesOf(const std::string& text);
Chunk MakeChunk(std::uint32_t type, Bytes payload);

// Readers of payloads.
std::uint32_t ReadU32(const Bytes& bytes, std::size_t at);
std::uint64_t ReadU64(const Bytes& bytes, std::size_t at);
// The extended-attribute records of a chunk 7 payload, name -> value, in
// order; false when the payload is malformed.
bool ParseXattrs(const Bytes& payload, std::vector<std::pair<std::string, std::string>>& out);

// A folder where user.* extended attributes can be set: base when its file
// system takes them, else a new folder under /dev/shm (removed with its
// contents at the end), else none (path() empty).
class XattrFolder {
public:
    explicit XattrFolder(const std::string& base);
    ~XattrFolder();
    XattrFolder(const XattrFolder&) = delete;
    XattrFolder& operator=(const XattrFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool own_ = false;
};

}  // namespace ArchiveTesting

#endif
