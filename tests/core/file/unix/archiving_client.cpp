/*
 * Test doubles and helpers for the directory's backup and restore IOCTLs. Backup fills a
 * local_backup_request and passes it to the directory; the directory then writes through a
 * MemorySink, whose MemoryChunk objects append each buffer's payload to a recorded Chunk. Restore
 * reads a MemorySource instead, whose chunks come back as MemoryPayload readers. RecordingCallback
 * logs progress and security questions and can force a cancel. The byte builders write unsigned
 * little-endian fields, and ParseXattrs decodes extended-attribute records from them. XattrFolder
 * finds a folder that accepts user extended attributes.
 */
#include "tests/core/file/unix/archiving_client.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "core/common/error_codes.h"
#include "core/include/file/ioctl.h"

namespace ArchiveTesting {
namespace {

// Reserved space that comes before each buffer's payload; MemoryBuffer starts its offset here, so
// the sink must skip it when copying.
constexpr std::uint64_t kFraming = 8;  // bytes a sink keeps before each payload

class MemoryBuffer final : public BackupBuffer {
public:
    // The 0xEE fill makes any byte that was never written easy to spot.
    explicit MemoryBuffer(std::uint64_t room) : storage_(kFraming + room, 0xEE) {
        data = storage_.data();
        offset = kFraming;
    }

private:
    Bytes storage_;
};

class MemoryChunk final : public BackupChunk {
public:
    MemoryChunk(MemorySink& sink, std::size_t index, bool fail_write)
        : sink_(sink), index_(index), fail_write_(fail_write) {}

    BackupBuffer* AllocateBuffer(std::uint64_t size) override { return new MemoryBuffer(size); }

    void Write(BackupBuffer* buffer) override {
        // A chunk that is set to fail records nothing and leaves DiskFull as its error.
        if (fail_write_) {
            last_error() =
                Common::Error(Common::FileErrorCode::DiskFull,
                              Common::MakeErrorLocation("tests/archiving_client", "Write", 1));
            return;
        }
        Chunk& chunk = sink_.chunks[index_];
        // Copies buffer->size bytes starting after the framing. It also logs each write's size, so
        // tests can see how the data was split.
        const std::uint8_t* start = buffer->data + buffer->offset;
        chunk.payload.insert(chunk.payload.end(), start, start + buffer->size);
        chunk.pieces.push_back(buffer->size);
    }

private:
    MemorySink& sink_;
    std::size_t index_;
    bool fail_write_;
};

// Holds a reference into the source's chunk, so that chunk must outlive the reader and stay the
// same size.
class MemoryPayload final : public i_file {
public:
    explicit MemoryPayload(const Bytes& bytes) : bytes_(bytes) {}
    void Read(void* buffer, std::uint64_t size, std::uint64_t* done) override {
        const std::uint64_t left = bytes_.size() - at_;
        *done = size < left ? size : left;
        if (*done != 0) std::memcpy(buffer, bytes_.data() + at_, *done);
        at_ += *done;
    }

private:
    const Bytes& bytes_;
    std::uint64_t at_ = 0;
};

// Writes the low byte first. For example, value 0x0102 with width 2 gives bytes 02 01.
void Put(Bytes& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

BackupChunk* MemorySink::StartChunk(std::uint32_t type) {
    // A refused type is not added to chunks, so Types() will not list it.
    if (type == fail_start_type) {
        last_error() =
            Common::Error(Common::FileErrorCode::WriteFailed,
                          Common::MakeErrorLocation("tests/archiving_client", "StartChunk", 2));
        return nullptr;
    }
    Chunk chunk;
    chunk.type = type;
    chunks.push_back(chunk);
    // The chunk's index is its place in chunks at the moment it is added.
    return new MemoryChunk(*this, chunks.size() - 1, type == fail_write_type);
}

std::vector<std::uint32_t> MemorySink::Types() const {
    std::vector<std::uint32_t> types;
    for (const Chunk& chunk : chunks) types.push_back(chunk.type);
    return types;
}

// Returns the first chunk of the type, or null if there is none.
const Chunk* MemorySink::Find(std::uint32_t type) const {
    for (const Chunk& chunk : chunks) {
        if (chunk.type == type) return &chunk;
    }
    return nullptr;
}

bool RecordingCallback::IsCancelled() {
    // A negative cancel_after_progress never cancels. With 2, the job cancels once two Progress
    // calls have been recorded.
    return cancel_after_progress >= 0 &&
           progress.size() >= static_cast<std::size_t>(cancel_after_progress);
}

void RecordingCallback::Progress(std::uint64_t bytes) { progress.push_back(bytes); }

std::uint32_t RecordingCallback::AskSecurity(const Common::Error& error, std::u16string& text) {
    questions.push_back(error);
    text.clear();
    return security_answer;
}

i_file* MemorySource::NextChunk(std::uint8_t& type) {
    // The observer sees the index on every call, including calls past the last chunk.
    if (observe) observe(next);
    if (next >= chunks.size()) return nullptr;
    const Chunk& chunk = chunks[next++];
    // Only the low 8 bits of the stored type reach the caller.
    type = static_cast<std::uint8_t>(chunk.type);
    return new MemoryPayload(chunk.payload);
}

Common::Error Backup(rio_dir& directory, file_identifier* entry, BackupChunkSink* sink,
                     BackupCallback* callback, std::uint32_t flags) {
    // Value-initialised, so every request field not set below is zero.
    local_backup_request request{};
    request.tag = kIoctlBackup;
    request.sink = sink;
    request.callback = callback;
    request.flags = flags;
    request.entry = entry;
    directory.IOCTL(&request);
    // The result is read from the directory's sticky error, not from the IOCTL call.
    return Common::Error::TakeError(directory.last_error());
}

Common::Error Restore(rio_dir& directory, const char16_t* name, RestoreChunkSource* source,
                      BackupCallback* callback, std::uint32_t flags) {
    local_restore_request request{};
    request.tag = kIoctlRestore;
    request.source = source;
    request.callback = callback;
    request.flags = flags;
    request.name = name;
    directory.IOCTL(&request);
    return Common::Error::TakeError(directory.last_error());
}

Bytes U32(std::uint32_t value) {
    Bytes out;
    Put(out, value, 4);
    return out;
}

Bytes TimesPayload(std::uint64_t modification_ms, std::uint64_t creation_ms) {
    Bytes out;
    Put(out, modification_ms, 8);
    Put(out, creation_ms, 8);
    return out;
}

Bytes HeaderPayload(std::uint32_t kind, std::uint32_t uid, std::uint32_t gid, std::uint32_t mode) {
    Bytes out;
    // The first field is the payload's own byte count: five 4-byte fields make 20.
    Put(out, 20, 4);
    Put(out, kind, 4);
    Put(out, uid, 4);
    Put(out, gid, 4);
    Put(out, mode, 4);
    return out;
}

Bytes DeviceHeaderPayload(std::uint32_t kind, std::uint32_t mode, std::uint32_t major,
                          std::uint32_t minor) {
    Bytes out = HeaderPayload(kind, ::getuid(), ::getgid(), mode);
    // Two more fields make 28 bytes, which fits in the low byte.
    out[0] = 28;
    Put(out, major, 4);
    Put(out, minor, 4);
    return out;
}

Bytes LinkHeaderPayload(const std::u16string& target, std::uint32_t mode) {
    Bytes out = HeaderPayload(5, ::getuid(), ::getgid(), mode);
    // The 20-byte header, plus a 2-byte unit count, the UTF-16 units, and a 2-byte zero. For
    // example, a 3-unit target gives 24 + 6 = 30.
    const std::uint32_t size = static_cast<std::uint32_t>(24 + 2 * target.size());
    // Only the three low bytes are patched. Byte 3 stays zero from the 20, so sizes must stay
    // below 2^24.
    out[0] = static_cast<std::uint8_t>(size);
    out[1] = static_cast<std::uint8_t>(size >> 8);
    out[2] = static_cast<std::uint8_t>(size >> 16);
    Put(out, target.size(), 2);
    for (char16_t unit : target) Put(out, unit, 2);
    Put(out, 0, 2);
    return out;
}

Bytes XattrRecord(const std::string& name, const std::string& value) {
    // The name size counts the trailing NUL: "user.a" gives 7.
    return XattrRecordRaw(static_cast<std::uint16_t>(name.size() + 1), value.size(),
                          name + std::string(1, '\0') + value);
}

// The sizes are written as given, so tests can build records whose sizes do not match their bytes.
Bytes XattrRecordRaw(std::uint16_t name_size, std::uint64_t value_size, const std::string& bytes) {
    Bytes out;
    Put(out, name_size, 2);
    Put(out, value_size, 8);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

Bytes Win32StreamHeader(std::uint32_t id, std::uint64_t size, std::uint32_t name_size) {
    Bytes out;
    Put(out, id, 4);
    Put(out, 0, 4);
    Put(out, size, 8);
    Put(out, name_size, 4);
    return out;
}

Bytes Win32SparseBlock(std::uint64_t offset, const std::string& data) {
    // The stream size counts the 8-byte offset written next, plus the data.
    Bytes out = Win32StreamHeader(9, 8 + data.size());
    Put(out, offset, 8);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Chunk MakeChunk(std::uint32_t type, Bytes payload) {
    Chunk chunk;
    chunk.type = type;
    chunk.payload = std::move(payload);
    return chunk;
}

std::uint32_t ReadU32(const Bytes& bytes, std::size_t at) {
    std::uint32_t value = 0;
    // Little-endian. bytes.at throws std::out_of_range when fewer than 4 bytes remain.
    for (int i = 3; i >= 0; --i) value = value << 8 | bytes.at(at + static_cast<std::size_t>(i));
    return value;
}

std::uint64_t ReadU64(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint64_t>(ReadU32(bytes, at)) |
           static_cast<std::uint64_t>(ReadU32(bytes, at + 4)) << 32;
}

// Each record is a 2-byte name size, an 8-byte value size, the NUL-terminated name, then the
// value. The function returns false on a truncated record, a zero name size or a missing
// terminator. Entries already parsed stay in out.
bool ParseXattrs(const Bytes& payload, std::vector<std::pair<std::string, std::string>>& out) {
    out.clear();
    std::size_t at = 0;
    while (at < payload.size()) {
        if (payload.size() - at < 10) return false;
        const std::size_t name_size = payload[at] | static_cast<std::size_t>(payload[at + 1]) << 8;
        const std::uint64_t value_size = ReadU64(payload, at + 2);
        if (name_size == 0 || payload.size() - at - 10 < name_size + value_size) return false;
        const char* name = reinterpret_cast<const char*>(payload.data() + at + 10);
        if (name[name_size - 1] != '\0') return false;
        const char* value = name + name_size;
        // The name stops at its first NUL, so a NUL inside the counted name shortens it.
        out.emplace_back(std::string(name), std::string(value, value_size));
        at += 10 + name_size + value_size;
    }
    return true;
}

namespace {

bool TakesUserXattrs(const std::string& folder) {
    // The probe file is removed whether or not setxattr succeeds.
    const std::string probe = folder + "/.xattr-probe";
    FILE* file = std::fopen(probe.c_str(), "w");
    if (file == nullptr) return false;
    std::fclose(file);
    const bool ok = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    std::remove(probe.c_str());
    return ok;
}

}  // namespace

XattrFolder::XattrFolder(const std::string& base) {
    if (TakesUserXattrs(base)) {
        path_ = base;
        return;
    }
    // mkdtemp rewrites the Xs in pattern, so pattern then holds the created path.
    char pattern[] = "/dev/shm/zov-xattr-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    // Set before probing, so the folder is removed again if the probe fails.
    own_ = true;
    if (TakesUserXattrs(pattern)) {
        path_ = pattern;
    } else {
        std::error_code ignored;
        std::filesystem::remove_all(pattern, ignored);
        // Neither location took user attributes, so path_ is left unset and nothing is owned.
        own_ = false;
    }
}

XattrFolder::~XattrFolder() {
    // A caller's base folder is never removed; only a folder this object created is.
    if (!own_) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace ArchiveTesting
