#ifndef CORE_COMMON_ERROR_H
#define CORE_COMMON_ERROR_H

#include <cstdint>
#include <string>

#include "core/common/error_codes.h"
#include "core/common/error_location.h"

namespace Common {

struct ErrorRecord;

// The one error type of the library: success (no record, costs nothing) or
// a shared, reference-counted ErrorRecord with a code, an optional message,
// the raise site, named fields and a chain of causes.
//
// Copies share the record. A shared record is never changed: an operation
// that changes an error (AttachCause, AddPosixError) clones the record first
// when anyone else holds it, so a copy handed to another thread never
// changes under that thread. One Error value itself is not thread-safe:
// change it from one thread at a time.
//
// Constructors never throw: when a record cannot be allocated, the error is
// the shared out-of-memory record (code CommonErrorCode::OutOfMemory).
class Error {
public:
    constexpr Error() noexcept : record_(nullptr) {}
    // A plain record; code 0 gives success.
    Error(ErrorCode code, ErrorLocation location) noexcept;
    // A record with a message. Code 0 gives success whatever the message.
    // A null message is the empty message; a catalogue text is referenced;
    // any other text is copied, so the caller may free it afterwards. A
    // narrow message reads back with each byte as one UTF-16 unit.
    Error(ErrorCode code, const char* message, ErrorLocation location) noexcept;
    Error(ErrorCode code, const char16_t* message, ErrorLocation location) noexcept;

    Error(const Error& other) noexcept;
    Error(Error&& other) noexcept : record_(other.record_) { other.record_ = nullptr; }
    Error& operator=(const Error& other) noexcept;
    Error& operator=(Error&& other) noexcept;
    virtual ~Error();

    bool Failed() const noexcept { return record_ != nullptr; }
    bool Succeeded() const noexcept { return record_ == nullptr; }

    // The top record's code, 0 for success.
    ErrorCode Code() const noexcept;
    // The top record's message, empty for success.
    std::u16string Message() const;
    // The raise site; all zero for success.
    ErrorLocation Location() const noexcept;

    // Named fields of the top record. Names compare exactly. Success answers
    // 0, null and null; every record answers "$module" unless its kind keeps
    // its own list of names.
    std::uint64_t GetNumber(const char* name) const;
    const char* GetString(const char* name) const;
    const char16_t* GetWideString(const char* name) const;
    // Comma-separated field names of the top record; null for success.
    const char* GetFieldNames() const;

    // The cause of the top record (success when there is none), sharing the
    // record.
    Error Cause() const noexcept;

    // Makes the cause the reason of the top record, replacing an earlier
    // reason; a successful cause clears the reason. On success (no record)
    // the error becomes the cause itself. When a shared record cannot be
    // cloned, the error stays as it was.
    void AttachCause(const Error& cause) noexcept;
    // Attaches an errno record (code CommonErrorCode::Errno, message the
    // strerror text, field "code") as cause; on success the errno record
    // becomes the error.
    void AddPosixError(int errnum) noexcept;

    // Throws a copy of this error.
    [[noreturn]] void Throw() const;

    // Returns the error held in the slot and leaves success behind.
    static Error TakeError(Error& holder) noexcept;

    // Builds a chain of named-field records from a serialised error. A blob
    // shorter than 13 bytes or of another version than 1 gives success; a
    // damaged or truncated record ends the chain, and the records completed
    // before it are returned.
    static Error Deserialize(const std::uint8_t* blob, std::uint32_t size);

    // Takes over one reference to the record (null means success). For the
    // kinds of records defined beside the code that raises them.
    static Error Adopt(ErrorRecord* record) noexcept;
    const ErrorRecord* Record() const noexcept { return record_; }

private:
    // Makes the record the reason of the top record; takes over one
    // reference to it.
    void AttachOwnedCause(ErrorRecord* cause) noexcept;

    ErrorRecord* record_;
};

// The process's shared success value.
const Error& SuccessError() noexcept;

// Builds Error(code, location) and attaches errno as it was on entry.
Error MakeErrorWithErrno(ErrorCode code, ErrorLocation location) noexcept;

// A file error with the catalogue message that belongs to its code (the
// empty message for a code that is no file code).
Error MakeFileError(ErrorCode code, ErrorLocation location) noexcept;

// "Error: 0x%08x, tag: %s" with the code and LocationToString of the raise
// site; cut to 255 characters.
std::string ErrorToString(const Error& error);

}  // namespace Common

#endif
