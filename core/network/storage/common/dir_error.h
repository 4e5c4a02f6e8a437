#ifndef CORE_NETWORK_STORAGE_COMMON_DIR_ERROR_H
#define CORE_NETWORK_STORAGE_COMMON_DIR_ERROR_H

#include <cstdint>

#include "core/common/error.h"

namespace Network {
namespace Storage {

// The source every raise site of the storage directory names, whichever of
// its files holds the site.
constexpr char kDirSource[] = "core/network/storage/common/dir";

constexpr Common::ErrorLocation DirSite(const char* function, std::uint32_t line) {
    return Common::MakeErrorLocation(kDirSource, function, line);
}

// A file error of the storage directory with the code's catalogue message.
inline Common::Error DirError(Common::ErrorCode code, const char* function, std::uint32_t line) {
    return Common::MakeFileError(code, DirSite(function, line));
}

}  // namespace Storage
}  // namespace Network

#endif
