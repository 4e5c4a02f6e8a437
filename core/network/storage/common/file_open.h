#ifndef CORE_NETWORK_STORAGE_COMMON_FILE_OPEN_H
#define CORE_NETWORK_STORAGE_COMMON_FILE_OPEN_H

// The adapters that present a stored file through the file library's
// interfaces. They keep a position, turn every Common::Error of the storage
// side into their sticky error (after which every operation but Pread does
// nothing until the error is taken), write only at the end, and map
// byte-range locks onto whole-file lock levels: LockShared and Lock without
// waiting take the whole file at LOCK_SHARED and LOCK_EXCLUSIVE, waiting
// ones are not supported, Unlock releases the whole file. Requests: "ALCI",
// "PRED", "REAS", "ADVS" on both; "SDAT", "SFDT", "SFDM" on files open for
// appending (records in storage_ioctl.h). One thread at a time per adapter.

#include <memory>
#include <string>

#include "core/include/file/file.h"
#include "core/network/storage/common/file_lock.h"

namespace Network {
namespace Storage {

class Environment;

// An existing stored file for reading, at position 0 (MakeReadOnlyFile).
// Throws Common::Error when it cannot be opened or locked.
std::unique_ptr<ri_file> MakeRIFile(std::shared_ptr<Environment> environment, const std::u16string& path,
                                    bool lock_ranges);

// A stored file for reading and appending, at position 0
// (MakeReadAppendFile: LOCK_NORMAL unless lock_ranges; a file being created
// has its object made, emptied or, for an exclusive create, refused at
// once). Throws Common::Error when it cannot be opened, locked or made.
std::unique_ptr<rio_file> MakeRIOFile(std::shared_ptr<Environment> environment, const std::u16string& path,
                                      bool lock_ranges, FileOpening opening);

}  // namespace Storage
}  // namespace Network

#endif
