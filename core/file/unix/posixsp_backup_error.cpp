// The error record of a failed backup, with the entry's directory and name,
// and the destructors of the client interfaces.
#include <cstddef>
#include <cstring>

#include "core/common/error_record.h"
#include "core/file/unix/posixsp_backup.h"

namespace {

// The record built by MakeBackupEntryError: the message record followed by two fields that locate
// the path and name texts stored with it, which RecordTextAddress turns back into pointers.
struct BackupEntryRecord {
    Common::MessageErrorRecord base;
    std::uint64_t path;
    std::uint64_t name;
};

const BackupEntryRecord* AsBackupRecord(const Common::ErrorRecord* record) {
    return reinterpret_cast<const BackupEntryRecord*>(record);
}

void GetBackupMessage(const Common::ErrorRecord* record, std::u16string& out) {
    out.assign(
        static_cast<const char16_t*>(Common::MessageAddress(Common::AsMessageRecord(record))));
}

// Answers only the fields "path" and "name"; a null or any other field name gives null.
const char16_t* GetBackupText(const Common::ErrorRecord* record, const char* name) {
    if (name == nullptr) return nullptr;
    if (std::strcmp(name, "path") == 0) {
        return static_cast<const char16_t*>(
            Common::RecordTextAddress(record, AsBackupRecord(record)->path));
    }
    if (std::strcmp(name, "name") == 0) {
        return static_cast<const char16_t*>(
            Common::RecordTextAddress(record, AsBackupRecord(record)->name));
    }
    return nullptr;
}

const char* BackupFieldNames(const Common::ErrorRecord*) { return "path,name,$module"; }

const Common::ErrorRecordOps kBackupEntryOps = {
    Common::DestroyErrorRecord, Common::CloneErrorRecordBySize, GetBackupMessage,
    Common::GetNoNumber,        Common::GetModuleString,        GetBackupText,
    BackupFieldNames,
};

}  // namespace

Common::Error MakeBackupEntryError(Common::ErrorCode code, const char16_t* message,
                                   const char16_t* path, const char16_t* name,
                                   Common::ErrorLocation location) {
    // A code of 0 means success and builds no record.
    if (code == 0) return Common::Error();
    const Common::RecordText texts[3] = {Common::PlanRecordText(message),
                                         Common::PlanRecordText(path),
                                         Common::PlanRecordText(name)};
    // Where the position of each planned text is stored in the record, in the same order as texts.
    const std::size_t offsets[3] = {offsetof(BackupEntryRecord, base.message),
                                    offsetof(BackupEntryRecord, path),
                                    offsetof(BackupEntryRecord, name)};
    Common::ErrorRecord* record = Common::AllocateRecordWithTexts(
        sizeof(BackupEntryRecord), code, &kBackupEntryOps, location, texts, offsets, 3);
    // When the record cannot be allocated, the shared out-of-memory record is used instead; it is
    // retained first so that adopting it keeps its count balanced.
    if (record == nullptr) {
        record = Common::GetOutOfMemoryRecord();
        Common::RetainErrorRecord(record);
    }
    return Common::Error::Adopt(record);
}

// Out-of-line definitions of the client interfaces' virtual destructors.
BackupBuffer::~BackupBuffer() = default;
BackupChunk::~BackupChunk() = default;
BackupChunkSink::~BackupChunkSink() = default;
BackupCallback::~BackupCallback() = default;
RestoreChunkSource::~RestoreChunkSource() = default;
