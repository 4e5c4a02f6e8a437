// ICU's file-mapping hook over the resource archive.
#include "core/file/unix/icu_data_hook.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "core/common/resource_archive.h"

namespace icu_data_hook {

namespace {

// ICU names items under this folder; the prefix is compared without its NUL, and whatever follows
// it is the item.
constexpr char kPackageFolder[] = "./icudt38l/";
constexpr std::size_t kPackageFolderLength = sizeof(kPackageFolder) - 1;
constexpr char kPackageFile[] = "./icudt38l.dat";
// ICU's data header is longer than this, so a shorter item is no item.
constexpr std::uint32_t kSmallestItem = 24;

}  // namespace

bool ItemName(const char* path, std::string& name) {
    if (path == nullptr) return false;
    if (std::strcmp(path, kPackageFile) == 0) {
        name = kPackageFile + 2;  // without the leading "./"
        return true;
    }
    if (std::strncmp(path, kPackageFolder, kPackageFolderLength) != 0) return false;
    name = path + kPackageFolderLength;
    if (name.empty()) return false;
    // Flattening sub-folders: "./icudt38l/coll/root.res" gives the member "coll_root.res".
    for (char& unit : name) {
        if (unit == '/') unit = '_';
    }
    return true;
}

bool MapItem(data_memory* memory, const char* path, resource_reader read) {
    if (memory == nullptr) return false;
    std::uint32_t size = 0;
    void* buffer = nullptr;
    // A failed allocation for the name or inside the reader becomes false here instead of leaving
    // the hook as an exception.
    try {
        std::string name;
        if (!ItemName(path, name)) return false;
        buffer = read(name.c_str(), &size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (buffer == nullptr) return false;
    // The record's length is a signed 32-bit field, so larger sizes cannot be stored; a 20-byte
    // read fails the lower bound. The buffer is freed because no record will own it.
    if (size < kSmallestItem || size > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        std::free(buffer);
        return false;
    }
    // All fields are written only after every check, so each false return leaves the record
    // untouched.
    memory->header = buffer;
    memory->mapped_address = buffer;
    memory->map_handle = buffer;
    memory->length = static_cast<std::int32_t>(size);
    return true;
}

bool uprv_mapFile(data_memory* memory, const char* path) {
    return MapItem(memory, path, &Common::ReadResource);
}

void uprv_unmapFile(data_memory* memory) {
    // map_handle is the owning pointer; a record cleared below is skipped, so unmapping it twice
    // frees only once.
    if (memory == nullptr || memory->map_handle == nullptr) return;
    std::free(memory->map_handle);
    memory->header = nullptr;
    memory->mapped_address = nullptr;
    memory->map_handle = nullptr;
    memory->length = 0;
}

}  // namespace icu_data_hook
