#ifndef CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_CATALOGUE_H
#define CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_CATALOGUE_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/network/http/connection_parameters.h"
#include "core/network/storage/swift/client/auth_token.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {

// Which of an object store's endpoints a caller wants.
enum class InterfaceType {
    Public = 0,
    Internal = 1,
    Admin = 2,  // not offered by identity API version 1
};

// One object-store endpoint: everything the Swift client needs to reach it.
struct ServiceEndpoint {
    // The URL's scheme and authority as the catalogue wrote them (the port
    // included), everything before the path.
    std::string host;
    // Always 0: a port stays inside host.
    std::uint32_t port = 0;
    // The account path, from the URL's first '/' on; "/" when it has none.
    std::string path;
    // Those of the identity service, so the store is reached alike.
    Http::TlsParameters tls;
    // The catalogue's own provider, shared by all its endpoints.
    std::shared_ptr<AuthTokenProvider> token_provider;
};

// Where the object store lives for the credentials the catalogue was made
// with. Made by Client::CreateServiceCatalogue; keeps nothing between calls.
class ServiceCatalogue {
public:
    // One full authentication exchange, then the object-store endpoints of
    // that interface; when region is not empty, only those of that region
    // (version 1 has no regions and ignores it). service_name is accepted
    // and not consulted. No matching endpoint gives an empty list. An
    // endpoint with an empty URL is never returned: when every match has
    // one, 0x40021 (function "GetEndpoints"), since a mount would otherwise
    // go to an empty host. Throws Common::Error only: the exchange's
    // failures unchanged, 0x40021 for an interface the version lacks and
    // for a catalogue member of the wrong type.
    virtual std::vector<ServiceEndpoint> GetEndpoints(InterfaceType type,
                                                      const std::string& service_name,
                                                      const std::string& region) = 0;

    virtual ~ServiceCatalogue() = default;
};

// Splits a URL into host (scheme and authority) and path: after an exact
// "http://" or "https://", or from the start without one, at the first
// '/', which begins the path; "/" when there is none.
std::pair<std::string, std::string> SplitUrl(const std::string& url);

}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
