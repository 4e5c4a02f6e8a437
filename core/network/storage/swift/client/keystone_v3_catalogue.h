#ifndef CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_V3_CATALOGUE_H
#define CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_V3_CATALOGUE_H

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
namespace ApiV3 {

// The object store of identity API version 3: the endpoints of the
// "object-store" services in "token"."catalog" whose "interface" is the
// one asked ("public", "internal", "admin"). Of their URLs only the
// smallest in byte order is kept, so at most one endpoint comes back.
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

}  // namespace ApiV3
}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
