#ifndef CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_V2_CATALOGUE_H
#define CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_V2_CATALOGUE_H

#include <memory>
#include <string>
#include <vector>

#include "core/network/http/client.h"
#include "core/network/http/connection_parameters.h"
#include "core/network/storage/swift/client/auth_token.h"
#include "core/network/storage/swift/client/keystone_catalogue.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {
namespace ApiV2 {

// The object store of identity API version 2: the endpoints of the
// "object-store" services in "access"."serviceCatalog" that have the URL
// member of the interface asked ("publicURL", "internalURL", "adminURL").
// Every distinct URL gives an endpoint, in ascending byte order.
class ServiceCatalogue final : public Keystone::ServiceCatalogue {
public:
    // body: the JSON request body, serialised once by the client.
    ServiceCatalogue(std::shared_ptr<Http::Client> client, std::string body,
                     const Http::TlsParameters& tls,
                     std::shared_ptr<Swift::AuthTokenProvider> provider);

    std::vector<ServiceEndpoint> GetEndpoints(InterfaceType type, const std::string& service_name,
                                              const std::string& region) override;

private:
    const std::shared_ptr<Http::Client> client_;
    const std::string body_;
    const Http::TlsParameters tls_;
    const std::shared_ptr<Swift::AuthTokenProvider> provider_;
};

}  // namespace ApiV2
}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
