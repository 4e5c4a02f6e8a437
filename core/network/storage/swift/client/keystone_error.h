#ifndef CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_ERROR_H
#define CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_ERROR_H

#include <cstdint>

#include "core/common/error.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {

// The source path of every raise site of the identity-service code, so
// that the lines of all its files form one numbering.
inline constexpr char kKeystoneSource[] = "core/network/storage/swift/client/keystone";

// A file error with its catalogue text, raised at (function, line) of the
// identity-service code.
Common::Error KeystoneError(Common::ErrorCode code, const char* function, std::uint32_t line);

// 0x40021 "Unsupported file type.": what an answer of the identity service
// becomes when it holds no token, or holds one in a form we cannot read. The
// service's own error text is deliberately not copied into it.
Common::Error UnsupportedAnswer(const char* function, std::uint32_t line);

}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
