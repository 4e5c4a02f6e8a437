// The errno mapping of the local file library.
#include <cerrno>

#include "core/common/message_catalogue.h"
#include "core/file/path_error.h"
#include "core/file/unix/posixsp_classes.h"

namespace {

// The file code that an errno value stands for, or 0 when it has none.
Common::ErrorCode CodeOfErrno(int errnum) {
    // Only these errno values have a file code of their own. EBUSY, ENODEV and ENOMEDIUM all read
    // as a drive that is not ready. Any other value gives 0, so the caller's code is kept.
    switch (errnum) {
        case EEXIST:
            return Common::FileErrorCode::AlreadyExists;
        case ENOSPC:
            return Common::FileErrorCode::DiskFull;
        case EBUSY:
        case ENODEV:
        case ENOMEDIUM:
            return Common::FileErrorCode::DriveNotReady;
        case EPERM:
        case EACCES:
        case ETXTBSY:
            return Common::FileErrorCode::AccessDenied;
        case EOPNOTSUPP:
            return Common::FileErrorCode::NotSupported;
        case EROFS:
            return Common::FileErrorCode::ReadOnly;
        case ENOMEM:
            return Common::FileErrorCode::OutOfMemory;
        case ENOENT:
            return Common::FileErrorCode::NotFound;
        default:
            return 0;
    }
}

}  // namespace

const char16_t* FileMessage(Common::ErrorCode code) {
    Common::MessageKey key;
    // Gives null when the catalogue has no key for the code; the text is looked up only once a key
    // has been found.
    return Common::FileErrorMessageKey(code, &key) ? Common::GetMessageText(key) : nullptr;
}

Common::Error MakePosixError(Common::ErrorCode code, const char16_t* message, const char* path1,
                             const char* path2, Common::ErrorLocation location) {
    // errno is read once, before any call below can change it. It is written back at the end, so
    // the caller still sees the same value after the error is built.
    const int saved = errno;
    const Common::ErrorCode mapped = CodeOfErrno(saved);
    // A refused lock stays a refused lock when the system calls it a denial.
    const bool keep = mapped == 0 || (mapped == Common::FileErrorCode::AccessDenied &&
                                      code == Common::FileErrorCode::LockFailed);
    // For example, OpenFailed with errno ENOENT becomes NotFound with NotFound's message.
    // LockFailed with errno EACCES stays LockFailed with the caller's message, and an unmapped
    // errno also leaves code and message as given.
    if (!keep) {
        code = mapped;
        message = FileMessage(mapped);
    }
    Common::Error error;
    // The builder follows the paths given: two paths, one, or none. A path2 without a path1 is
    // dropped.
    if (path1 != nullptr && path2 != nullptr) {
        error = MakeTwoPathError(code, message, path1, path2, location);
    } else if (path1 != nullptr) {
        error = MakePathError(code, message, path1, location);
    } else {
        error = Common::Error(code, message, location);
    }
    // The raw errno goes with the error, whatever code was chosen above.
    error.AddPosixError(saved);
    errno = saved;
    return error;
}

Common::Error PosixError(Common::ErrorCode code, const char* path1, const char* path2,
                         const char* function, std::uint32_t line) {
    // The function name and line become the error's location; the message is the catalogue text of
    // the code given, before any errno mapping.
    return MakePosixError(code, FileMessage(code), path1, path2, PosixSite(function, line));
}

Common::Error PlainFileError(Common::ErrorCode code, const char* function, std::uint32_t line) {
    return Common::MakeFileError(code, PosixSite(function, line));
}
