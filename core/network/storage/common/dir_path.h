#ifndef CORE_NETWORK_STORAGE_COMMON_DIR_PATH_H
#define CORE_NETWORK_STORAGE_COMMON_DIR_PATH_H

// The path texts of the storage directory: absolute UTF-16 paths of the
// mounted tree, '/' the only separator and "/" the root.

#include <cstdint>
#include <string>
#include <utility>

namespace Network {
namespace Storage {

// A directory's own path: trailing '/' removed while more than one
// character remains ("/" stays "/", "/a/b/" gives "/a/b"); the empty text
// is the root.
std::u16string NormalizeDirectoryPath(std::u16string path);

// The path with one '/' appended unless it already ends with '/'.
std::u16string WithTrailingSlash(std::u16string path);

// A name resolved against a directory's normalised path: a leading '/'
// starts from the root; empty components and "." are skipped; ".." goes up
// one level and never above the root. A null name counts as empty. So
// "a/./b//c/.." from "/x" gives "/x/a/b", and "../.." from "/x" gives "/".
std::u16string MakeFullPath(const std::u16string& directory, const char16_t* name);

// The text after the last '/' (the whole text when it has none).
std::u16string LastComponent(const std::u16string& path);

// (parent with its trailing '/', leaf): "/a/b" gives ("/a/", "b"), "/"
// gives ("/", ""); a text without '/' gives two empty texts.
std::pair<std::u16string, std::u16string> SplitPath(const std::u16string& path);

// True when a name, as written, can only name a directory: it is empty or
// its last component is empty, "." or "..". Such a name never names a file.
bool NamesDirectory(const char16_t* name);

// How the directory at other relates to the directory at path, both
// normalised: 0 the same, 1 other lies inside it, 2 unrelated.
std::uint32_t CompareDirectoryPaths(const std::u16string& path, const std::u16string& other);

// False for the names a listing must never hand on, since a path built from
// them would name another entry: empty, ".", "..", and any name holding '/'.
bool IsListableName(const std::u16string& name);

}  // namespace Storage
}  // namespace Network

#endif
