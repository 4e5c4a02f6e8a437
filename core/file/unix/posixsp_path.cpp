// Paths of local directories: composing names, the current directory and
// the factory.
#include <unistd.h>

#include <cstring>
#include <new>

#include "core/common/current_time.h"
#include "core/file/unix/posixsp_classes.h"

namespace {

// Captured on first use and kept for the life of the process (never
// destroyed, so it stays usable from exit-time code).
const std::string& CurrentDirectoryPath() {
    static const std::string* const path = [] {
        char buffer[4096];
        const char* text = ::getcwd(buffer, sizeof(buffer)) != nullptr ? buffer : "/";
        return new std::string(text);
    }();
    return *path;
}

void RemoveLastComponent(std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return;
    path.erase(slash == 0 ? 1 : slash);
}

}  // namespace

void NormalizePath(std::string& path, const char* name) {
    if (*name == '/') {
        path = "/";
        ++name;
    }
    while (*name != '\0') {
        const char* end = std::strchr(name, '/');
        const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - name) : std::strlen(name);
        if (length == 0 || (length == 1 && name[0] == '.')) {
            // Repeated '/' and "." change nothing.
        } else if (length == 2 && name[0] == '.' && name[1] == '.') {
            RemoveLastComponent(path);
        } else {
            if (path.size() > 1) path += '/';
            path.append(name, length);
        }
        name += length;
        if (*name == '/') ++name;
    }
}

std::uint64_t CurrentTimeMs() { return Common::CurrentTimeMs(); }

rio_dir* MakeLocalDir(const std::string& path) {
    try {
        return new posix_dir(path);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

rio_dir* OpenCurrentDirectory() { return MakeLocalDir(CurrentDirectoryPath()); }
