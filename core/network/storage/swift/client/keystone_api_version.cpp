/*
 * Maps the configuration's version texts to identity API versions and names the default.
 */
#include "core/network/storage/swift/client/keystone_api_version.h"

#include "core/network/storage/swift/client/keystone_error.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {

std::string GetDefaultApiVersion() { return "v3"; }

// Only whole, exact texts match, so "V3" or "v3 " matches none and throws below.
ApiVersion GetApiVersionByName(const std::string& text) {
    if (text == "v3") return ApiVersion::V3;
    if (text == "v2") return ApiVersion::V2;
    if (text == "v1") return ApiVersion::V1;
    KeystoneError(Common::FileErrorCode::UnsupportedFileType, "GetApiVersionByName", 916).Throw();
}

}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
