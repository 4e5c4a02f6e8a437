#ifndef CORE_COMMON_ERROR_CODES_H
#define CORE_COMMON_ERROR_CODES_H

#include <cstdint>

#include "core/common/message_catalogue.h"

namespace Common {

// An error code: the high 16 bits name a facility, the low 16 bits a number
// within it. 0 is success.
using ErrorCode = std::uint32_t;

constexpr std::uint16_t HighWord(ErrorCode code) { return static_cast<std::uint16_t>(code >> 16); }
constexpr std::uint16_t LowWord(ErrorCode code) { return static_cast<std::uint16_t>(code & 0xFFFF); }

namespace Facility {
constexpr std::uint16_t Common = 0x0000;
constexpr std::uint16_t File = 0x0004;
constexpr std::uint16_t Config = 0x003B;
constexpr std::uint16_t HttpTransport = 0x0226;
constexpr std::uint16_t HttpStatus = 0x0280;
constexpr std::uint16_t Storage = 0x0282;
constexpr std::uint16_t Backend = 0x0285;
}  // namespace Facility

// Failures of the runtime itself; raised without a message, most with an
// errno record as reason.
namespace CommonErrorCode {
constexpr ErrorCode ThreadCreateFailed = 7;
constexpr ErrorCode ConditionFailed = 12;  // also: a response buffer has less room than asked
constexpr ErrorCode EventSetFailed = 14;
constexpr ErrorCode EventResetFailed = 15;
constexpr ErrorCode EventWaitFailed = 17;
constexpr ErrorCode MutexLockFailed = 19;
constexpr ErrorCode SemaphoreCreateFailed = 20;
constexpr ErrorCode SemaphorePostFailed = 21;
constexpr ErrorCode SemaphoreWaitFailed = 22;
constexpr ErrorCode Errno = 0xFFF1;        // the errno record of AddPosixError
constexpr ErrorCode OutOfMemory = 0xFFF2;  // the shared out-of-memory record
}  // namespace CommonErrorCode

// File errors; each is raised with its one catalogue message
// (FileErrorMessageKey).
namespace FileErrorCode {
constexpr ErrorCode ReadFailed = 0x40001;
constexpr ErrorCode EndOfFile = 0x40002;
constexpr ErrorCode WriteFailed = 0x40003;
constexpr ErrorCode DiskFull = 0x40004;
constexpr ErrorCode SeekFailed = 0x40005;
constexpr ErrorCode OutOfMemory = 0x40006;
constexpr ErrorCode OpenFailed = 0x40007;
constexpr ErrorCode DeleteFailed = 0x40008;
constexpr ErrorCode RenameFailed = 0x40009;
constexpr ErrorCode CreateFailed = 0x4000a;
constexpr ErrorCode DriveNotReady = 0x4000b;
constexpr ErrorCode ReadOnly = 0x4000c;
constexpr ErrorCode Corrupted = 0x4000d;
constexpr ErrorCode NotSupported = 0x4000e;
constexpr ErrorCode Canceled = 0x4000f;
constexpr ErrorCode NotFound = 0x40011;
constexpr ErrorCode AlreadyExists = 0x40013;
constexpr ErrorCode AccessDenied = 0x40014;
constexpr ErrorCode LockFailed = 0x40017;
constexpr ErrorCode BackupFailed = 0x40019;
constexpr ErrorCode RecoverFailed = 0x4001a;
constexpr ErrorCode InvalidUsage = 0x4001f;
constexpr ErrorCode UnsupportedFileType = 0x40021;
constexpr ErrorCode SecurityError = 0x40023;
constexpr ErrorCode InvalidHandle = 0x40025;
constexpr ErrorCode FileChanged = 0x40026;
constexpr ErrorCode CannotResolveName = 0x40029;
constexpr ErrorCode CopyFailed = 0x4002e;
}  // namespace FileErrorCode

// Configuration and XML errors.
namespace ConfigErrorCode {
constexpr ErrorCode Invalid = 0x3b0001;
}  // namespace ConfigErrorCode

// Transport failures: HttpTransportErrorCode::Base plus the libcurl result.
namespace HttpTransportErrorCode {
constexpr ErrorCode Base = 0x2260000;
constexpr ErrorCode NoHandle = 0x2260002;
}  // namespace HttpTransportErrorCode

// HTTP statuses: HttpStatusErrorCode::Base plus the status.
namespace HttpStatusErrorCode {
constexpr ErrorCode Base = 0x2800000;
}  // namespace HttpStatusErrorCode

// Failures of the storage protocol: answers of the store that the REST
// layer cannot use, and settings it needs.
namespace StorageErrorCode {
constexpr ErrorCode XmlParseFailed = 0x2820001;
constexpr ErrorCode MandatoryTagAbsent = 0x2820002;
constexpr ErrorCode MandatoryMetadataAbsent = 0x2820003;
constexpr ErrorCode MandatoryParameterExpected = 0x2820006;
}  // namespace StorageErrorCode

// The catalogue message that goes with a file code, or false when the code
// is not a file code.
bool FileErrorMessageKey(ErrorCode code, MessageKey* key);

}  // namespace Common

#endif
