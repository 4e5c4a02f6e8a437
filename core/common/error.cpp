/*
 * Implements Error as a handle on reference-counted ErrorRecords, each carrying an ops table
 * (destroy, clone, message, number, string, wide string, field names) that every Error accessor
 * dispatches through. Constructors choose the table by message type. An allocation failure falls
 * back to the shared out-of-memory record with a fresh reference, so a nonzero code never yields
 * success. Errno records keep the errno value in the size field and all carry the AddPosixError
 * site. Changing the cause chain is copy-on-write: the top record is edited in place only while
 * this Error holds its sole reference, otherwise a clone replaces it.
 */
#include "core/common/error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "core/common/error_record.h"
#include "core/common/message_catalogue.h"

namespace Common {

namespace {

constexpr char kSource[] = "core/common/error";
// The raise site stamped on every errno record, whichever caller asked for it.
constexpr ErrorLocation kAddPosixErrorSite = MakeErrorLocation(kSource, "AddPosixError", 315);

// Ops for records built with a code and location but no message text.
const ErrorRecordOps kPlainOps = {
    DestroyErrorRecord, CloneErrorRecordBySize, GetNoMessage,        GetNoNumber,
    GetModuleString,    GetNoWideString,        GetModuleFieldNames,
};

// Widens each stored byte to one UTF-16 unit with no decoding, so UTF-8 "é" (bytes 0xC3 0xA9)
// reads back as the two units U+00C3 U+00A9.
void GetNarrowMessage(const ErrorRecord* record, std::u16string& out) {
    const auto* text = static_cast<const unsigned char*>(MessageAddress(AsMessageRecord(record)));
    out.clear();
    for (; *text != 0; ++text) out.push_back(static_cast<char16_t>(*text));
}

// Same as the plain kind except for the message reader.
const ErrorRecordOps kNarrowMessageOps = {
    DestroyErrorRecord, CloneErrorRecordBySize, GetNarrowMessage,    GetNoNumber,
    GetModuleString,    GetNoWideString,        GetModuleFieldNames,
};

// The wide message is stored as NUL-terminated UTF-16 and copied as it stands.
void GetWideMessage(const ErrorRecord* record, std::u16string& out) {
    out.assign(static_cast<const char16_t*>(MessageAddress(AsMessageRecord(record))));
}

const ErrorRecordOps kWideMessageOps = {
    DestroyErrorRecord, CloneErrorRecordBySize, GetWideMessage,      GetNoNumber,
    GetModuleString,    GetNoWideString,        GetModuleFieldNames,
};

// The errno kind keeps the errno value in the size field and has no trailing
// data.
int StoredErrno(const ErrorRecord* record) { return static_cast<int>(record->size); }

// Copies exactly the fixed record, since this kind's size field holds errno rather than a length.
ErrorRecord* CloneErrnoRecord(const ErrorRecord* record) {
    return CopyErrorRecord(record, sizeof(ErrorRecord));
}

// The strerror text, widened through the current C locale and narrowed to
// 16-bit units.
void GetErrnoMessage(const ErrorRecord* record, std::u16string& out) {
    // Cleared first so that any early return below leaves the message empty.
    out.clear();
    char text[256];
    // This is the GNU form of strerror_r, which may return a static string instead of filling the
    // buffer, so the returned pointer is what gets read.
    const char* message = strerror_r(StoredErrno(record), text, sizeof(text));
    wchar_t wide[512];
    // %s converts the bytes through the current LC_CTYPE; swprintf returns a negative count when
    // the text needs more than 511 wide characters or cannot be converted, and both cases leave
    // the message empty.
    const int length = std::swprintf(wide, sizeof(wide) / sizeof(wide[0]), L"%s", message);
    if (length <= 0) return;
    for (int i = 0; i < length; ++i) out.push_back(static_cast<char16_t>(wide[i]));
}

// Only the field "code" is answered; errno goes through uint32 rather than being sign-extended, so
// an errnum of -1 reads back as 4294967295.
std::uint64_t GetErrnoNumber(const ErrorRecord* record, const char* name) {
    if (name != nullptr && std::strcmp(name, "code") == 0) {
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(StoredErrno(record)));
    }
    return 0;
}

const char* GetErrnoFieldNames(const ErrorRecord*) { return "code,$module"; }

const ErrorRecordOps kErrnoOps = {
    DestroyErrorRecord, CloneErrnoRecord, GetErrnoMessage,    GetErrnoNumber,
    GetModuleString,    GetNoWideString,  GetErrnoFieldNames,
};

// Adds a reference so the caller owns one, exactly as with a freshly allocated record, and a later
// release stays balanced.
ErrorRecord* OutOfMemory() {
    ErrorRecord* record = GetOutOfMemoryRecord();
    RetainErrorRecord(record);
    return record;
}

// Never returns null: a failed allocation gives the out-of-memory record, so AttachOwnedCause
// always receives something to own.
ErrorRecord* NewErrnoRecord(int errnum) {
    ErrorRecord* record = AllocateErrorRecord(sizeof(ErrorRecord), CommonErrorCode::Errno,
                                              &kErrnoOps, kAddPosixErrorSite);
    if (record == nullptr) return OutOfMemory();
    record->size = static_cast<std::uint32_t>(errnum);
    return record;
}

template <typename Char>
ErrorRecord* NewMessageRecord(ErrorCode code, const Char* message, const ErrorRecordOps* ops,
                              ErrorLocation location) {
    // Code 0 means success even when a message is given, and nothing is allocated.
    if (code == 0) return nullptr;
    MessageErrorRecord* record = AllocateMessageRecord(code, message, ops, location);
    // The caller receives the embedded ErrorRecord base, which is what the ops functions are
    // handed.
    return record != nullptr ? &record->base : OutOfMemory();
}

// All-zero location reported for success.
const ErrorLocation kNoLocation = {0, nullptr, nullptr, 0};

// Shared success value, made at load.
const Error g_success;

}  // namespace

// Code 0 leaves the record null, which is success.
Error::Error(ErrorCode code, ErrorLocation location) noexcept : record_(nullptr) {
    if (code == 0) return;
    record_ = AllocateErrorRecord(sizeof(ErrorRecord), code, &kPlainOps, location);
    if (record_ == nullptr) record_ = OutOfMemory();
}

Error::Error(ErrorCode code, const char* message, ErrorLocation location) noexcept
    : record_(NewMessageRecord(code, message, &kNarrowMessageOps, location)) {}

Error::Error(ErrorCode code, const char16_t* message, ErrorLocation location) noexcept
    : record_(NewMessageRecord(code, message, &kWideMessageOps, location)) {}

// Copies share the record; the extra reference keeps it alive until both holders release it.
Error::Error(const Error& other) noexcept : record_(other.record_) {
    if (record_ != nullptr) RetainErrorRecord(record_);
}

Error& Error::operator=(const Error& other) noexcept {
    // Take the new reference first: assigning an error to itself is harmless.
    if (other.record_ != nullptr) RetainErrorRecord(other.record_);
    ErrorRecord* old = record_;
    record_ = other.record_;
    ReleaseErrorRecord(old);
    return *this;
}

// Without the self check, a self-move would null record_ through other and then drop the only
// reference it held.
Error& Error::operator=(Error&& other) noexcept {
    if (this != &other) {
        ErrorRecord* old = record_;
        record_ = other.record_;
        other.record_ = nullptr;
        ReleaseErrorRecord(old);
    }
    return *this;
}

Error::~Error() { ReleaseErrorRecord(record_); }

ErrorCode Error::Code() const noexcept { return record_ != nullptr ? record_->code : 0; }

// The record's kind decides how the message is produced, for example by widening bytes or by
// calling strerror.
std::u16string Error::Message() const {
    std::u16string message;
    if (record_ != nullptr) record_->ops->GetMessage(record_, message);
    return message;
}

ErrorLocation Error::Location() const noexcept {
    return record_ != nullptr ? record_->location : kNoLocation;
}

std::uint64_t Error::GetNumber(const char* name) const {
    return record_ != nullptr ? record_->ops->GetNumber(record_, name) : 0;
}

const char* Error::GetString(const char* name) const {
    return record_ != nullptr ? record_->ops->GetString(record_, name) : nullptr;
}

const char16_t* Error::GetWideString(const char* name) const {
    return record_ != nullptr ? record_->ops->GetWideString(record_, name) : nullptr;
}

const char* Error::GetFieldNames() const {
    return record_ != nullptr ? record_->ops->GetFieldNames(record_) : nullptr;
}

// Adopt takes over a reference without adding one, so the reason is retained first; the top record
// keeps its own reference.
Error Error::Cause() const noexcept {
    if (record_ == nullptr || record_->reason == nullptr) return Error();
    RetainErrorRecord(record_->reason);
    return Adopt(record_->reason);
}

// The new reference belongs to the record that receives the cause; a successful cause passes null,
// which clears the reason.
void Error::AttachCause(const Error& cause) noexcept {
    if (cause.record_ != nullptr) RetainErrorRecord(cause.record_);
    AttachOwnedCause(cause.record_);
}

void Error::AttachOwnedCause(ErrorRecord* cause) noexcept {
    // With no record, the error simply becomes the cause and keeps the reference it took over.
    if (record_ == nullptr) {
        record_ = cause;
        return;
    }
    // A count of one means no other holder can see the edit; the old reason is released only after
    // it has been unlinked.
    if (ErrorRecordRefs(record_) == 1) {
        ErrorRecord* old_reason = record_->reason;
        record_->reason = cause;
        ReleaseErrorRecord(old_reason);
        return;
    }
    // Shared: the other holders keep the record and its old reason.
    ErrorRecord* copy = record_->ops->Clone(record_);
    if (copy == nullptr) {
        // When the clone fails, the reference taken over for the cause is dropped and the error
        // stays unchanged.
        ReleaseErrorRecord(cause);
        return;
    }
    copy->reason = cause;
    ErrorRecord* old = record_;
    record_ = copy;
    // Only this holder's reference to the shared original is dropped; the other holders keep it
    // and its old reason.
    ReleaseErrorRecord(old);
}

void Error::AddPosixError(int errnum) noexcept { AttachOwnedCause(NewErrnoRecord(errnum)); }

// The thrown object shares the record with this error.
void Error::Throw() const { throw Error(*this); }

Error Error::TakeError(Error& holder) noexcept {
    Error taken(std::move(holder));
    // A moved-from Error already holds no record; the explicit assignment makes the success state
    // plain.
    holder = SuccessError();
    return taken;
}

// No retain here: the caller's reference passes to the returned Error.
Error Error::Adopt(ErrorRecord* record) noexcept {
    Error error;
    error.record_ = record;
    return error;
}

const Error& SuccessError() noexcept { return g_success; }

Error MakeErrorWithErrno(ErrorCode code, ErrorLocation location) noexcept {
    // errno is saved before the Error is built, because the allocation inside the constructor may
    // overwrite it.
    const int saved = errno;
    Error error(code, location);
    error.AddPosixError(saved);
    return error;
}

// A code that is no file code finds no key, so the message is null and the error gets an empty
// message; code 0 still gives success.
Error MakeFileError(ErrorCode code, ErrorLocation location) noexcept {
    MessageKey key;
    const char16_t* message = FileErrorMessageKey(code, &key) ? GetMessageText(key) : nullptr;
    return Error(code, message, location);
}

std::string LocationToString(const ErrorLocation& location) {
    // 24 bytes hold "0x" and up to 16 hex digits plus the NUL.
    char tag[24];
    std::snprintf(tag, sizeof(tag), "0x%llx", static_cast<unsigned long long>(location.tag));
    std::string text = tag;
    if (location.file != nullptr) {
        text += ", ";
        text += location.file;
        text += ':';
        text += std::to_string(location.line);
    }
    if (location.function != nullptr) {
        text += ", ";
        text += location.function;
    }
    return text;
}

std::string ErrorToString(const Error& error) {
    char text[256];
    // %08x pads the code to eight digits, so 0x40007 prints as 0x00040007; snprintf cuts longer
    // text at 255 characters.
    std::snprintf(text, sizeof(text), "Error: 0x%08x, tag: %s", error.Code(),
                  LocationToString(error.Location()).c_str());
    return text;
}

}  // namespace Common
