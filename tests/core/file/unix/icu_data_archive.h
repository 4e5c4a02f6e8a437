#ifndef TESTS_CORE_FILE_UNIX_ICU_DATA_ARCHIVE_H
#define TESTS_CORE_FILE_UNIX_ICU_DATA_ARCHIVE_H

// The members of the sibling archive of the ICU data hook's tests: written
// at build time, and compared with what the hook reads.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace IcuDataTesting {

// Bytes of the given size, different per seed.
inline std::string Item(std::size_t size, char seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + static_cast<char>(i % 7));
    return bytes;
}

inline const std::string& SmallestItem() { static const std::string item = Item(24, 'a'); return item; }
inline const std::string& ShortItem() { static const std::string item = Item(23, 'b'); return item; }
inline const std::string& FlatItem() { static const std::string item = Item(40, 'c'); return item; }
inline const std::string& FolderItem() { static const std::string item = Item(40, 'd'); return item; }
inline const std::string& PackageItem() { static const std::string item = Item(64, 'e'); return item; }
inline const std::string& LocalizedItem() { static const std::string item = Item(32, 'f'); return item; }
inline const std::string& BareItem() { static const std::string item = Item(32, 'g'); return item; }

// The tests run with LANG=pt_BR.UTF-8: the locales pt_BR, then pt.
inline std::vector<std::pair<std::string, std::string>> ArchiveMembers() {
    return {
        {"exact.res", SmallestItem()},
        {"short.res", ShortItem()},
        {"empty.res", ""},
        // "coll/root.res" of the package is the member "coll_root.res";
        // a member by the unflattened name must not be the one read.
        {"coll_root.res", FlatItem()},
        {"coll/root.res", FolderItem()},
        {"icudt38l.dat", PackageItem()},
        {"pt/names.res", LocalizedItem()},
        {"names.res", BareItem()},
    };
}

}  // namespace IcuDataTesting

#endif
