// The special folders of a local directory: fixed system folders and the
// user's home.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/file/unix/posixsp_classes.h"

namespace {

// The home directory: HOME when set, else the user's entry in the password
// database. False when there is none.
bool FindHome(std::string& home) {
    if (const char* variable = std::getenv("HOME")) {
        home = variable;
        return true;
    }
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
    struct passwd entry {};
    struct passwd* found = nullptr;
    int result;
    while ((result = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (result != 0 || found == nullptr || found->pw_dir == nullptr) return false;
    // Copied before the buffer goes.
    home = found->pw_dir;
    return true;
}

}  // namespace

rio_dir* posix_dir::OpenSpecialDir(std::uint32_t folder_id) {
    std::string path;
    try {
        switch (folder_id) {
            case 143:
                path = "/var/lib";
                break;
            case 144:
            case 145:
                // A relative HOME is not replaced by the database's home.
                if (!FindHome(path) || path.empty() || path[0] != '/') {
                    last_error() = PlainFileError(Common::FileErrorCode::OpenFailed, "OpenSpecialDir", 670);
                    return nullptr;
                }
                break;
            case 149:
                path = "/tmp";
                break;
            case 156:
                path = "/var/log";
                break;
            default:
                last_error() = PlainFileError(Common::FileErrorCode::NotSupported, "OpenSpecialDir", 675);
                return nullptr;
        }
    } catch (const std::bad_alloc&) {
        last_error() = PlainFileError(Common::FileErrorCode::OutOfMemory, "OpenSpecialDir", 677);
        return nullptr;
    }
    rio_dir* dir = MakeLocalDir(path);
    if (dir == nullptr) {
        last_error() = PlainFileError(Common::FileErrorCode::OutOfMemory, "OpenSpecialDir", 679);
        return nullptr;
    }
    last_error() = Common::Error();
    return dir;
}
