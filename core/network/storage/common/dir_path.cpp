/*
 * Pure text helpers over '/'-separated UTF-16 paths, with no store access. MakeFullPath resolves
 * names against a directory path, and the other helpers normalise, split, compare and screen the
 * results.
 */
#include "core/network/storage/common/dir_path.h"

namespace Network {
namespace Storage {

std::u16string NormalizeDirectoryPath(std::u16string path) {
    if (path.empty()) return u"/";
    while (path.size() > 1 && path.back() == u'/') path.pop_back();
    return path;
}

std::u16string WithTrailingSlash(std::u16string path) {
    if (path.empty() || path.back() != u'/') path += u'/';
    return path;
}

// directory must be normalised: components are joined with '/' only after a result longer than
// "/", so a trailing '/' would double.
std::u16string MakeFullPath(const std::u16string& directory, const char16_t* name) {
    std::u16string result = directory;
    if (name == nullptr) return result;
    const std::u16string text(name);
    std::size_t at = 0;
    if (!text.empty() && text[0] == u'/') {
        result.assign(1, u'/');  // (not = u"/": GCC 12 -O3 warns falsely there)
        at = 1;
    }
    // The <= lets the text after the last '/' be read as a final component. After that, at passes
    // the size and the loop ends.
    while (at <= text.size()) {
        std::size_t end = text.find(u'/', at);
        if (end == std::u16string::npos) end = text.size();
        const std::u16string component = text.substr(at, end - at);
        at = end + 1;
        if (component.empty() || component == u".") continue;
        if (component == u"..") {
            // From "/x/y" the last '/' sits at index 2 and erasing gives "/x". From "/x" or "/" it
            // sits at 0, giving "/".
            const std::size_t slash = result.rfind(u'/');
            if (slash == std::u16string::npos || slash == 0) {
                result.assign(1, u'/');  // (not = u"/": GCC 12 -O3 warns falsely there)
            } else {
                result.erase(slash);
            }
            continue;
        }
        if (result.size() > 1) result += u'/';
        result += component;
    }
    return result;
}

std::u16string LastComponent(const std::u16string& path) {
    const std::size_t slash = path.rfind(u'/');
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::pair<std::u16string, std::u16string> SplitPath(const std::u16string& path) {
    const std::size_t slash = path.rfind(u'/');
    if (slash == std::u16string::npos) return {};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

bool NamesDirectory(const char16_t* name) {
    // A null name is treated like an empty one and counts as the directory itself.
    if (name == nullptr) return true;
    const std::u16string last = LastComponent(name);
    return last.empty() || last == u"." || last == u"..";
}

std::uint32_t CompareDirectoryPaths(const std::u16string& path, const std::u16string& other) {
    // Example: path "/a" and other "/ab" give last = 1; other[1] 'a' and other[2] 'b' are both not
    // '/', so 2. For "/a/b", other[2] is '/', and the prefix test then decides. For path "/",
    // other[0] is '/', so it holds everything. An empty path skips the check and matches any other
    // as 1.
    if (path.size() > other.size()) return 2;
    if (path.size() < other.size() && !path.empty()) {
        // other must continue path at a component boundary ("/a" holds
        // "/a/b", not "/ab"; "/" holds everything).
        const std::size_t last = path.size() - 1;
        if (other[last] != u'/' && other[last + 1] != u'/') return 2;
    }
    if (other.compare(0, path.size(), path) != 0) return 2;
    return path.size() == other.size() ? 0 : 1;
}

bool IsListableName(const std::u16string& name) {
    return !name.empty() && name != u"." && name != u".." && name.find(u'/') == std::u16string::npos;
}

}  // namespace Storage
}  // namespace Network
