#ifndef TESTS_CORE_NETWORK_STORAGE_COMMON_DIR_TEST_SUPPORT_H
#define TESTS_CORE_NETWORK_STORAGE_COMMON_DIR_TEST_SUPPORT_H

// What the storage directory's tests share: listings written as tables,
// walks and errors written as text.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "core/common/error.h"
#include "core/include/file/dir.h"
#include "core/network/storage/common/dir_entry.h"
#include "core/network/storage/common/rest/utility.h"
#include "tests/core/network/storage/common/rest/listing_test_support.h"

namespace Network {
namespace Storage {
namespace Testing {

constexpr DirEntry kListedObject{kEntryNotYetRead, -1, -1, 0};
constexpr DirEntry kListedFolder{kEntryDirectory, -1, -1, 0};

// A listing: each name with its entry.
inline DirectoryEntryMap Listing(std::initializer_list<std::pair<std::u16string, DirEntry>> entries) {
    DirectoryEntryMap listing;
    for (const auto& entry : entries) listing[entry.first] = entry.second;
    return listing;
}

// "{type,size,allocated,time}" of the iterator's current entry, read
// through its getters.
inline std::string Current(i_dir::iterator& iterator) {
    DirEntry entry;
    entry.type = iterator.GetType();
    entry.size = static_cast<std::int64_t>(iterator.GetSize());
    entry.allocated_size = static_cast<std::int64_t>(iterator.GetAllocatedSize());
    entry.modification_time = iterator.GetModificationTime();
    return Describe(entry);
}

// "name{...} name{...} end <site>": the entries a walk visits, then the
// error it ended with. Every entry answers the inode 0.
inline std::string Walk(i_dir::iterator& iterator) {
    std::string text;
    for (int guard = 0; !iterator.failed() && guard < 1000; ++guard) {
        const char16_t* name = iterator.GetName();
        text += (name != nullptr ? ToUtf8(name) : std::string("(null)")) + Current(iterator) + " ";
        EXPECT_EQ(iterator.GetInode(), 0u);
        iterator.Next();
    }
    EXPECT_EQ(iterator.GetName(), nullptr) << "no entry once the walk ended";
    return text + "end " + Site(iterator.last_error());
}

// The error the object holds, taken out of it, as "code function:line";
// "ok" for success.
inline std::string Taken(file_object& object) {
    const Common::Error error = Common::Error::TakeError(object.last_error());
    return error.Succeeded() ? "ok" : Site(error);
}

}  // namespace Testing
}  // namespace Storage
}  // namespace Network

#endif
