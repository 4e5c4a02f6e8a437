/*
 * Maps each file error code to its catalogue message key by a linear scan of a fixed table, which
 * MakeFileError uses to pick the message of a file error.
 */
#include "core/common/error_codes.h"

namespace Common {

namespace {

// One table row: a file code and the message key it is raised with.
struct FileMessage {
    ErrorCode code;
    MessageKey key;
};

// Each file code appears once, so the row order does not matter. Codes skipped in the numbering,
// such as 0x40010, have no row and find no key.
constexpr FileMessage kFileMessages[] = {
    {FileErrorCode::ReadFailed, MessageKey::ReadFailed},
    {FileErrorCode::EndOfFile, MessageKey::EndOfFile},
    {FileErrorCode::WriteFailed, MessageKey::WriteFailed},
    {FileErrorCode::DiskFull, MessageKey::DiskFull},
    {FileErrorCode::SeekFailed, MessageKey::SeekFailed},
    {FileErrorCode::OutOfMemory, MessageKey::OutOfMemory},
    {FileErrorCode::OpenFailed, MessageKey::OpenFailed},
    {FileErrorCode::DeleteFailed, MessageKey::DeleteFailed},
    {FileErrorCode::RenameFailed, MessageKey::RenameFailed},
    {FileErrorCode::CreateFailed, MessageKey::CreateFailed},
    {FileErrorCode::DriveNotReady, MessageKey::DriveNotReady},
    {FileErrorCode::ReadOnly, MessageKey::ReadOnly},
    {FileErrorCode::Corrupted, MessageKey::FileCorrupted},
    {FileErrorCode::NotSupported, MessageKey::NotSupported},
    {FileErrorCode::Canceled, MessageKey::Canceled},
    {FileErrorCode::NotFound, MessageKey::FileNotFound},
    {FileErrorCode::AlreadyExists, MessageKey::AlreadyExists},
    {FileErrorCode::AccessDenied, MessageKey::AccessDenied},
    {FileErrorCode::LockFailed, MessageKey::LockFailed},
    {FileErrorCode::BackupFailed, MessageKey::BackupFailed},
    {FileErrorCode::RecoverFailed, MessageKey::RecoverFailed},
    {FileErrorCode::InvalidUsage, MessageKey::InvalidUsage},
    {FileErrorCode::UnsupportedFileType, MessageKey::UnsupportedFileType},
    {FileErrorCode::SecurityError, MessageKey::SecurityError},
    {FileErrorCode::InvalidHandle, MessageKey::InvalidHandle},
    {FileErrorCode::FileChanged, MessageKey::FileChanged},
    {FileErrorCode::CannotResolveName, MessageKey::CannotResolveName},
    {FileErrorCode::CopyFailed, MessageKey::CopyFailed},
};

}  // namespace

// The key is written only on a match, so on a false answer the caller's key is left untouched and
// must not be read.
bool FileErrorMessageKey(ErrorCode code, MessageKey* key) {
    for (const FileMessage& entry : kFileMessages) {
        if (entry.code == code) {
            *key = entry.key;
            return true;
        }
    }
    return false;
}

}  // namespace Common
