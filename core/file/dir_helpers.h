#ifndef CORE_FILE_DIR_HELPERS_H
#define CORE_FILE_DIR_HELPERS_H

#include <cstdint>

#include "core/common/error.h"
#include "core/include/file/dir.h"

// Creates the directory that the object names and every missing ancestor,
// top-down. An existing directory is left alone (no creation is tried); an
// "already exists" answer (0x40013 anywhere in the cause chain) counts as
// created, so a directory made meanwhile by someone else is no error.
Common::Error CreateDirectoryPath(rio_dir& directory, const access_rights* rights);

// The inode flags of the named entry, through its "GUFL" request.
Common::Error GetInodeFlags(rio_dir& directory, const char16_t* name, std::uint32_t& flags);

#endif
