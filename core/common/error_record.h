#ifndef CORE_COMMON_ERROR_RECORD_H
#define CORE_COMMON_ERROR_RECORD_H

// The record behind a failed Common::Error, and the pieces from which the
// kinds of records are made. Only code that defines a kind of record needs
// this header; everything else uses Common::Error.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/common/error_codes.h"
#include "core/common/error_location.h"

namespace Common {

struct ErrorRecord;

// What every kind of record answers; a table of plain functions, one
// constant table per kind.
struct ErrorRecordOps {
    // Frees the record alone, not its reason.
    void (*Destroy)(ErrorRecord* record);
    // A copy with reference count 1 and no reason, or null when memory runs
    // out.
    ErrorRecord* (*Clone)(const ErrorRecord* record);
    // The message; empty when the kind has none.
    void (*GetMessage)(const ErrorRecord* record, std::u16string& out);
    std::uint64_t (*GetNumber)(const ErrorRecord* record, const char* name);
    const char* (*GetString)(const ErrorRecord* record, const char* name);
    const char16_t* (*GetWideString)(const ErrorRecord* record, const char* name);
    const char* (*GetFieldNames)(const ErrorRecord* record);
};

// The fixed fields of every record; one allocation (malloc) holds them and
// the kind's trailing data. Records are changed in place only while their
// count is 1.
struct ErrorRecord {
    std::uint64_t refs;  // atomic access only
    ErrorCode code;
    ErrorRecord* reason;  // owns one reference
    const ErrorRecordOps* ops;
    ErrorLocation location;
    // Bytes of the whole record, trailing data included; the errno kind keeps
    // the errno value here instead.
    std::uint32_t size;
};

// The fixed fields of kinds that carry a message (or another value in its
// place).
struct MessageErrorRecord {
    ErrorRecord base;
    // An offset from the start of the record when smaller than size (the
    // text lies behind the fixed fields), else the address of a text outside
    // the record.
    std::uint64_t message;
};

// The value of "$module", answered by every record.
extern const char kModuleName[];  // "zov_backend_swift_lxa64_1"

// The shared out-of-memory record: plain, code CommonErrorCode::OutOfMemory,
// all-zero location, never destroyed.
ErrorRecord* GetOutOfMemoryRecord() noexcept;

// Reference counting. ReleaseErrorRecord drops one reference and destroys
// the records of the chain whose count reaches 0, in a loop.
void RetainErrorRecord(ErrorRecord* record) noexcept;
void ReleaseErrorRecord(ErrorRecord* record) noexcept;
std::uint64_t ErrorRecordRefs(const ErrorRecord* record) noexcept;

// Allocates size bytes (null when memory runs out or size does not fit the
// size field) and fills the fixed fields: count 1, no reason.
ErrorRecord* AllocateErrorRecord(std::size_t size, ErrorCode code, const ErrorRecordOps* ops,
                                 ErrorLocation location) noexcept;

// A copy of the record's first size bytes (the fixed fields at least) with
// count 1 and no reason; null when memory runs out. The count is not read,
// so other holders may change it meanwhile. Kinds clone through this.
ErrorRecord* CopyErrorRecord(const ErrorRecord* record, std::size_t size) noexcept;

// The defaults that kinds take: GetNumber 0; GetString kModuleName for
// "$module", else null; GetWideString null; GetFieldNames "$module".
void DestroyErrorRecord(ErrorRecord* record);
ErrorRecord* CloneErrorRecordBySize(const ErrorRecord* record);
void GetNoMessage(const ErrorRecord* record, std::u16string& out);
std::uint64_t GetNoNumber(const ErrorRecord* record, const char* name);
const char* GetModuleString(const ErrorRecord* record, const char* name);
const char16_t* GetNoWideString(const ErrorRecord* record, const char* name);
const char* GetModuleFieldNames(const ErrorRecord* record);

// The one rule for texts that records keep (messages and text fields): a
// null text reads as the empty text, a text of the loaded catalogue is
// referenced by its address, any other text is copied (with its terminator)
// behind the record's fixed part. A planned text decides once where it goes,
// so that the record's size and the copy agree.
struct RecordText {
    const void* text;        // never null
    std::size_t copy_bytes;  // 0 when referenced
};
RecordText PlanRecordText(const char* text) noexcept;
RecordText PlanRecordText(const char16_t* text) noexcept;

// Allocates fixed_size bytes (a kind's fixed fields) followed by the copied
// texts, and writes into the u64 field at field_offsets[i] where texts[i]
// is kept: an offset into the record for a copied text, else its address.
// Null when memory runs out.
ErrorRecord* AllocateRecordWithTexts(std::size_t fixed_size, ErrorCode code, const ErrorRecordOps* ops,
                                     ErrorLocation location, const RecordText* texts,
                                     const std::size_t* field_offsets, std::size_t count) noexcept;
// The text that such a field refers to.
const void* RecordTextAddress(const ErrorRecord* record, std::uint64_t field) noexcept;

// The message storage rule, for kinds that keep a text in the message field:
// a null text stores the address of an empty text, a catalogue text its own
// address, and any other text is copied (with its terminator) behind the
// fixed fields. Null when memory runs out.
MessageErrorRecord* AllocateMessageRecord(ErrorCode code, const char* text,
                                          const ErrorRecordOps* ops,
                                          ErrorLocation location) noexcept;
MessageErrorRecord* AllocateMessageRecord(ErrorCode code, const char16_t* text,
                                          const ErrorRecordOps* ops,
                                          ErrorLocation location) noexcept;
// Where the message field points.
const void* MessageAddress(const MessageErrorRecord* record) noexcept;

inline const MessageErrorRecord* AsMessageRecord(const ErrorRecord* record) {
    return reinterpret_cast<const MessageErrorRecord*>(record);
}
inline MessageErrorRecord* AsMessageRecord(ErrorRecord* record) {
    return reinterpret_cast<MessageErrorRecord*>(record);
}

}  // namespace Common

#endif
