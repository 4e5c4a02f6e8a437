/*
 * Splits an endpoint URL from the catalogue into host and path.
 */
#include "core/network/storage/swift/client/keystone_catalogue.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {

std::pair<std::string, std::string> SplitUrl(const std::string& url) {
    std::size_t from = 0;
    if (url.compare(0, 7, "http://") == 0) {
        from = 7;
    } else if (url.compare(0, 8, "https://") == 0) {
        from = 8;
    }
    const std::size_t slash = url.find('/', from);
    if (slash == std::string::npos) return {url, "/"};
    return {url.substr(0, slash), url.substr(slash)};
}

}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
