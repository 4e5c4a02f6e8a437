/*
 * Builds the identity-service file errors: each carries the shared source path kKeystoneSource
 * with the caller's function and line, and UnsupportedAnswer fixes the code to
 * UnsupportedFileType.
 */
#include "core/network/storage/swift/client/keystone_error.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {

Common::Error KeystoneError(Common::ErrorCode code, const char* function, std::uint32_t line) {
    return Common::MakeFileError(code, Common::MakeErrorLocation(kKeystoneSource, function, line));
}

Common::Error UnsupportedAnswer(const char* function, std::uint32_t line) {
    return KeystoneError(Common::FileErrorCode::UnsupportedFileType, function, line);
}

}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
