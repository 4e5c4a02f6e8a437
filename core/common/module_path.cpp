/*
 * Finds the file that holds this library. The loader's name for it is asked while the library
 * loads, through a namespace-scope initialiser, and cached in a function-local static.
 * GetModulePath turns that name into an absolute path, or into the executable's path when the name
 * has no directory.
 */
#include "core/common/module_path.h"

#include <dlfcn.h>
#include <unistd.h>

#include "core/file/unix/posixsp.h"

namespace Common {

namespace {

constexpr std::size_t kPathBufferSize = 4096;

// The loader's name for the file that holds this function; empty when it
// does not know it.
std::string AskLoader() {
    Dl_info info{};
    // dladdr on one of this file's own functions names the object it was loaded from; a zero
    // return or a null name means unknown.
    if (dladdr(reinterpret_cast<void*>(&AskLoader), &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    return info.dli_fname;
}

const std::string& RecordedName() {
    static const std::string name = AskLoader();
    return name;
}

// Initialising this global calls RecordModulePath as the library loads, filling the cache before
// any caller asks.
[[maybe_unused]] const bool g_recorded_at_load = (RecordModulePath(), true);

}  // namespace

void RecordModulePath() { RecordedName(); }

std::string GetModulePath() {
    const std::string& recorded = RecordedName();
    // An empty record makes every call ask the loader anew.
    return ModulePathFromLoaderName(recorded.empty() ? AskLoader() : recorded);
}

std::u16string GetModulePathUtf16() { return WidenModulePath(GetModulePath()); }

std::string ModulePathFromLoaderName(const std::string& name) {
    if (name.find('/') == std::string::npos) {
        char target[kPathBufferSize];
        const ssize_t length = readlink("/proc/self/exe", target, sizeof(target));
        // A link that fills the buffer may have been cut.
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof(target)) return std::string();
        return std::string(target, static_cast<std::size_t>(length));
    }
    // An absolute name is normalised starting from "/", a relative one from the current directory
    // read at call time.
    std::string path = "/";
    if (name[0] != '/') {
        char directory[kPathBufferSize];
        if (getcwd(directory, sizeof(directory)) == nullptr) return std::string();
        path = directory;
    }
    NormalizePath(path, name.c_str());
    return path;
}

std::u16string WidenModulePath(const std::string& path) {
    std::u16string wide;
    wide.reserve(path.size());
    for (const char byte : path) {
        const auto unit = static_cast<unsigned char>(byte);
        // Example: byte 0xE9 becomes 0xF800 + 0xE9, U+F8E9; bytes below 0x80 keep their value.
        wide.push_back(static_cast<char16_t>(unit < 0x80 ? unit : 0xF800 + unit));
    }
    return wide;
}

}  // namespace Common
