#ifndef CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_V1_CATALOGUE_H
#define CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_V1_CATALOGUE_H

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
namespace ApiV1 {

// The object store of identity API version 1: the text of "storage"."public"
// (or "private" for the internal interface) in the answer's body, one
// endpoint or none when that member is not text. There is no admin
// interface and no region.
class ServiceCatalogue final : public Keystone::ServiceCatalogue {
public:
    ServiceCatalogue(std::shared_ptr<Http::Client> client, std::string user, std::string key,
                     const Http::TlsParameters& tls,
                     std::shared_ptr<Swift::AuthTokenProvider> provider);

    // The interface is checked only after the exchange.
    std::vector<ServiceEndpoint> GetEndpoints(InterfaceType type, const std::string& service_name,
                                              const std::string& region) override;

private:
    const std::shared_ptr<Http::Client> client_;
    const std::string user_;
    const std::string key_;
    const Http::TlsParameters tls_;
    const std::shared_ptr<Swift::AuthTokenProvider> provider_;
};

}  // namespace ApiV1
}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
