#ifndef CORE_NETWORK_STORAGE_COMMON_EXCLUSIVE_CREATE_DIR_H
#define CORE_NETWORK_STORAGE_COMMON_EXCLUSIVE_CREATE_DIR_H

#include "core/include/file/file.h"

namespace Network {
namespace Storage {

// A directory that can create a file exclusively: the file is made only
// where no file of its name is when it is made, also when another writer
// makes one after the caller looked the name up.
class ExclusiveCreateDir {
public:
    virtual ~ExclusiveCreateDir() = default;
    // As rio_dir::CreateIO, except that a file of the name that is there
    // when the file is made fails the open with 0x40013 and is neither
    // emptied nor replaced. A failure is the directory's sticky error.
    virtual rio_file* CreateNewIO(const char16_t* name, bool lock_ranges) = 0;
};

}  // namespace Storage
}  // namespace Network

#endif
