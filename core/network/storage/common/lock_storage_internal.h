#ifndef CORE_NETWORK_STORAGE_COMMON_LOCK_STORAGE_INTERNAL_H
#define CORE_NETWORK_STORAGE_COMMON_LOCK_STORAGE_INTERNAL_H

// What the sources of the lock journal share: the tables, the scan of the
// lock directory and the reading of one journal.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "core/common/error_location.h"
#include "core/include/file/dir.h"
#include "core/include/file/file.h"

namespace Network {
namespace Storage {
namespace LockJournalInternal {

// The source path of every trace line and error of the lock journal.
constexpr char kSource[] = "core/network/storage/common/lock_storage";

inline Common::ErrorLocation Site(const char* function, std::uint32_t line) {
    return Common::MakeErrorLocation(kSource, function, line);
}

// File name -> lock id -> time in milliseconds since 1970.
using LockTable = std::map<std::string, std::map<std::string, std::int64_t>>;

// A record is formatted into this many bytes, its terminating NUL included,
// so that a record with its line feed has at most 4095 bytes.
constexpr std::size_t kRecordBufferSize = 4096;
// The longest line, without its line feed, that a journal reader takes.
constexpr std::size_t kMaxLineLength = 4096;
// Journals are read in blocks of this size.
constexpr std::size_t kReadBlockSize = 65536;

// Whether the entry name is a journal of the prefix: the prefix, then a GUID
// text of 36 characters below U+0100; whatever follows does not matter.
bool IsJournalName(const char16_t* name, const std::u16string& prefix);

// Reads the journals of the lock directory (journals older than expiry_ms
// are removed) into locks: the latest LOCK time of every (file, id), minus
// the pairs that an UNLOCK record names. Throws the directory's error when
// it cannot be listed.
void ScanLockDirectory(rio_dir& directory, const std::u16string& prefix, std::int64_t expiry_ms,
                       LockTable& locks);

// Reads one journal to its end and applies each complete line.
void LoadStaleLocks(i_file& journal, LockTable& locks, LockTable& unlocks);

// Applies one line (without its line feed): a LOCK record raises the pair's
// time in locks, an UNLOCK record sets it in unlocks; a bad line is traced.
void ProcessEntry(const std::string& line, LockTable& locks, LockTable& unlocks);

}  // namespace LockJournalInternal
}  // namespace Storage
}  // namespace Network

#endif
