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

// The name of the catalogue's member in the resource archive.
constexpr char kMessageCatalogueName[] = "zov_backend_swift.msg";

// The text of a message in the current catalogue, or null when no
// catalogue is loaded or the entry is damaged; callers treat null as the
// empty text. The same key always answers the same address. The first call
// loads the catalogue from the resource archive (errno is kept); errors
// raised while it loads, on the loading thread, see no catalogue yet.
const char16_t* GetMessageText(MessageKey key) noexcept;

// True when the text lies inside a loaded catalogue, so that an error may
// refer to it instead of copying it. Catalogues stay loaded to the end of
// the process, so such a reference never dangles.
bool IsCatalogueText(const void* text) noexcept;

// The catalogue's locale listener: loads the catalogue, then marks it
// loaded (whether or not one was found).
void OnLocaleChanged();

// Reads the catalogue member from the resource archive and adopts it.
void LoadMessageCatalogue();

// Takes a buffer allocated with malloc that holds a catalogue of size bytes:
// an accepted one becomes the current catalogue and is kept to the end of
// the process; one that fails the checks (see IsMessageCatalogue) is freed.
// True when accepted.
bool AdoptMessageCatalogue(void* buffer, std::uint32_t size) noexcept;

}  // namespace Common

#endif
