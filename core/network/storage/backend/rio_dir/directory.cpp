/*
 * Serves a directory listing to the host one buffer at a time. ReadDir converts each iterator name
 * to UTF-8 and packs it as a record: 8-byte inode, 16-bit name size and type byte, followed by the
 * NUL-terminated name. Once the iterator reports the end, it adds an end record and releases the
 * iterator and directory, so later calls report that the listing ended.
 */
#include "core/network/storage/backend/rio_dir/directory.h"

#include <cstring>
#include <string>
#include <utility>

#include "core/common/text_conversion.h"
#include "core/common/trace.h"
#include "core/network/storage/backend/rio_dir/host_status.h"

namespace Network {
namespace Storage {
namespace Backend {

namespace {

constexpr char kSource[] = "core/network/storage/backend/rio_dir/directory";
constexpr std::uint64_t kRecordHead = 11;  // ino, name_size, type
// A record head without its type byte; ReadDir writes only its name_size, as 0.
constexpr std::uint64_t kEndRecord = 10;
// name_size is 16 bits and counts the NUL; 0 would read as the end record.
constexpr std::size_t kLongestName = 0xFFFE;

// The name as UTF-8; false when it holds an unpaired surrogate, which has no
// UTF-8 form, or when it is too long for a record.
bool NameToUtf8(const char16_t* name, std::string& utf8) {
    if (name == nullptr) return false;
    for (const char16_t* unit = name; *unit != 0; ++unit) {
        // A high surrogate must be followed by a low one, which is skipped with it; a lone low
        // surrogate is refused.
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
            if (unit[1] < 0xDC00 || unit[1] > 0xDFFF) return false;
            ++unit;
        } else if (*unit >= 0xDC00 && *unit <= 0xDFFF) {
            return false;
        }
    }
    // Example: a name of 70000 UTF-8 bytes exceeds kLongestName and is refused like an invalid
    // one.
    return Common::Utf16ToUtf8(utf8, name) && utf8.size() <= kLongestName;
}

std::uint8_t HostType(std::uint32_t type) {
    if (type == entry_regular) return ZOVFS_DIRENT_FILE;
    if (type == entry_directory) return ZOVFS_DIRENT_DIRECTORY;
    return ZOVFS_DIRENT_OTHER;
}

}  // namespace

ZovDirectory::ZovDirectory(std::unique_ptr<i_dir::iterator> iterator,
                           std::unique_ptr<rio_dir> directory, std::weak_ptr<TaskManager> manager)
    : FileObject(std::move(manager), 1),
      directory_(std::move(directory)),
      iterator_(std::move(iterator)) {}

// Release resets the iterator before the directory it came from.
ZovDirectory::~ZovDirectory() { Release(); }

bool ZovDirectory::IsDirectory() const { return true; }

void ZovDirectory::Release() {
    iterator_.reset();
    directory_.reset();
}

Common::Error ZovDirectory::ReadDir(zovfs_readdir_status_t* status) {
    const std::uint64_t capacity = status->size;
    if (capacity < ZOVFS_READDIR_MIN_BUFFER) {
        return Common::Error(BackendErrorCode::ListingBufferTooSmall,
                             Common::MakeErrorLocation(kSource, "ReadDir", 59));
    }
    if (iterator_ == nullptr) {
        return Common::Error(BackendErrorCode::ListingEnded,
                             Common::MakeErrorLocation(kSource, "ReadDir", 62));
    }

    auto* const buffer = static_cast<std::uint8_t*>(status->buffer);
    std::uint64_t used = 0;
    std::string name;
    do {
        if (iterator_->failed()) break;
        // An unconvertible name is traced and skipped; the listing goes on.
        if (!NameToUtf8(iterator_->GetName(), name)) {
            Common::TraceError(Common::kTraceDebug,
                               Common::MakeFileError(Common::FileErrorCode::CannotResolveName,
                                                     Common::MakeErrorLocation(kSource, "ReadDir", 85)));
        } else {
            // Example: name "ab" at used 0 needs 11 + 2 + 1 = 14 bytes.
            const std::uint64_t need = used + kRecordHead + name.size() + 1;
            if (need > capacity) break;  // reported first by the next call
            const std::uint64_t inode = iterator_->GetInode();
            const auto name_size = static_cast<std::uint16_t>(name.size() + 1);
            const std::uint8_t type = HostType(iterator_->GetType());
            std::uint8_t* record = buffer + used;
            std::memcpy(record, &inode, sizeof(inode));
            std::memcpy(record + 8, &name_size, sizeof(name_size));
            record[10] = type;
            std::memcpy(record + kRecordHead, name.c_str(), name.size() + 1);
            used = need;
        }
        iterator_->Next();
    } while (used < capacity);
    status->size = used;

    // Still more entries, or no room for the end record: success. The next call then starts from
    // an empty buffer and reports the end.
    if (!iterator_->failed() || used + kEndRecord > capacity) return Common::Error();
    Common::Error ended = Common::Error::TakeError(iterator_->last_error());
    Release();
    // A failure other than the end is returned once; later calls find no iterator and report
    // ListingEnded.
    if (ended.Code() != Common::FileErrorCode::EndOfFile) return ended;
    const std::uint16_t end = 0;
    std::memcpy(buffer + used + 8, &end, sizeof(end));
    status->size += kEndRecord;
    return Common::Error();
}

}  // namespace Backend
}  // namespace Storage
}  // namespace Network
