#ifndef CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_API_VERSION_H
#define CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_API_VERSION_H

#include <string>

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {

// The identity API versions a mount may speak; the texts are those of the
// configuration.
enum class ApiVersion {
    V3 = 0,  // "v3"
    V2 = 1,  // "v2"
    V1 = 2,  // "v1"
};

// "v3": the version of a configuration that names none.
std::string GetDefaultApiVersion();

// The version of an exact, case-sensitive text. Any other text throws
// Common::Error 0x40021 "Unsupported file type." (function
// "GetApiVersionByName", line 916).
ApiVersion GetApiVersionByName(const std::string& text);

}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
