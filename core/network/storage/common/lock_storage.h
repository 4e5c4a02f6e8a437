#ifndef CORE_NETWORK_STORAGE_COMMON_LOCK_STORAGE_H
#define CORE_NETWORK_STORAGE_COMMON_LOCK_STORAGE_H

// The lock journal of a mounted client: one text file of its own in a local
// lock directory, held under an exclusive lock while the client lives, into
// which lock and unlock records of stored files are written. At start the
// client reads the journals that other clients left there: old ones are
// removed, younger ones give a table of stale locks, asked one file at a
// time.
//
// A journal is named prefix + upper-case GUID + ".lockstorage" and holds
// one record per line, "LOCK" or "UNLOCK", the time in milliseconds since
// 1970, the file name and the lock id, separated by tabs and ended by a line
// feed.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/include/file/dir.h"

namespace Network {
namespace Storage {

// Writes records to the own journal. Any thread may call it.
class LockJournal {
public:
    // Write one record with the current time. Errors are answered, never
    // thrown: 0x40003 for a record that does not fit in 4095 bytes (nothing
    // is written), 0x40004 for a short write, or the journal's write error.
    virtual Common::Error Lock(const std::string& file_name, const std::string& lock_id) = 0;
    virtual Common::Error Unlock(const std::string& file_name, const std::string& lock_id) = 0;
    virtual ~LockJournal() = default;
};

class LockStorage : public LockJournal {
public:
    // The lock ids of the file that other clients recorded less than the
    // expiry period ago, in id order. The file is then forgotten: a second
    // call answers nothing.
    virtual std::vector<std::string> GetStaleLocks(const std::string& file_name) = 0;
};

// Reads the journals in the lock directory (removing those older than
// expiry_ms), then creates and locks the own journal there; the journal
// takes its name only once it is locked, so that no other client's scan
// opens it in between (its shared lock would refuse the exclusive one, and
// a journal that fails on the way is removed). The directory
// is released when this returns. Throws Common::Error when the directory
// cannot be listed or the own journal cannot be created or locked; other
// clients' journals and their lines never fail it. Regular files are read
// only: links, FIFOs and other entries named like journals are skipped.
// REQUIRES: lock_directory is not null.
std::shared_ptr<LockStorage> CreateLockStorage(std::unique_ptr<rio_dir> lock_directory,
                                               const std::u16string& prefix, std::int64_t expiry_ms);

}  // namespace Storage
}  // namespace Network

#endif
