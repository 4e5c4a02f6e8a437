#ifndef CORE_COMMON_MESSAGE_CATALOGUE_H
#define CORE_COMMON_MESSAGE_CATALOGUE_H

#include <cstdint>

namespace Common {

// Number of messages in the catalogue.
constexpr std::uint32_t kMessageCount = 211;

// Names one message of the catalogue; the code refers to messages only
// through these keys.
enum class MessageKey : std::uint32_t {
    VendorName = 0,                 // "Korvane"
    XmlParseFailed = 51,            // "Failed to parse XML."
    AccessDenied = 52,
    AlreadyExists = 53,
    BackupFailed = 55,
    Canceled = 58,
    FileChanged = 59,
    CopyFailed = 60,
    FileCorrupted = 61,
    CreateFailed = 62,
    DiskFull = 65,
    EndOfFile = 68,
    InvalidHandle = 72,
    InvalidUsage = 74,
    LockFailed = 75,
    CannotResolveName = 76,
    FileNotFound = 79,
    DriveNotReady = 81,
    OpenFailed = 83,
    OutOfMemory = 84,
    ReadOnly = 86,
    ReadFailed = 87,
    DeleteFailed = 88,
    RenameFailed = 89,
    RecoverFailed = 90,
    SecurityError = 91,
    SeekFailed = 92,
    NotSupported = 95,
    UnsupportedFileType = 96,
    WriteFailed = 100,
    StorageXmlParseFailed = 101,
    MandatoryParameterExpected = 102,
    MandatoryMetadataAbsent = 103,
    MandatoryTagAbsent = 104,
};

// The text of a message in the current catalogue, or null when no
// catalogue is loaded; callers treat null as the empty text. The same key
// always answers the same address.
const char16_t* GetMessageText(MessageKey key);

// True when the text lies inside a loaded catalogue, so that an error may
// refer to it instead of copying it.
bool IsCatalogueText(const void* text);

}  // namespace Common

#endif
