#ifndef CORE_FILE_UNIX_ICU_DATA_HOOK_H
#define CORE_FILE_UNIX_ICU_DATA_HOOK_H

// ICU's data items read whole from the resource archive instead of mapped
// from ICU's own data files: the two functions of ICU's file-mapping hook,
// for the little-endian 3.8 data package "icudt38l". Only the sibling
// ".dat" archive can carry ICU items; the archive inside the library holds
// the catalogue alone.
//
// They are not hooked into the ICU this library is built with: its data is
// built into its own library and its internal functions carry a version
// suffix, so nothing here replaces them. Nothing in this header is exported.

#include <cstdint>
#include <string>

namespace icu_data_hook {

// The fields of ICU's data-memory record that the hook fills: a filled
// record owns its buffer (header, mapped address and map handle all point to
// it) until uprv_unmapFile.
struct data_memory {
    const void* header;
    const void* mapped_address;
    void* map_handle;
    std::int32_t length;
};

// Reads a resource whole: a buffer from malloc with *size set, or null.
using resource_reader = void* (*)(const char* name, std::uint32_t* size);

// The archive member that ICU's path names: "./icudt38l/<item>" gives the
// item with every '/' turned into '_' (one member per item, sub-folders
// flattened), "./icudt38l.dat" gives "icudt38l.dat"; any other path, and an
// empty item, give false.
bool ItemName(const char* path, std::string& name);

// uprv_mapFile with the reader given instead of the resource archive.
bool MapItem(data_memory* memory, const char* path, resource_reader read);

// Fills the record with the item that path names, read with
// Common::ReadResource (the preferred locales' members first). False, and
// the record untouched, when the path names no item of the package, nothing
// is read, or the item is shorter than 24 bytes or longer than the signed
// 32-bit range. Never raises; safe from any thread.
bool uprv_mapFile(data_memory* memory, const char* path);

// Frees the buffer of a filled record and clears it; a null record, or one
// that holds no buffer, is left alone.
void uprv_unmapFile(data_memory* memory);

}  // namespace icu_data_hook

#endif
