#ifndef CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_ENDPOINT_LIST_H
#define CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_ENDPOINT_LIST_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/network/http/connection_parameters.h"
#include "core/network/storage/swift/client/auth_token.h"
#include "core/network/storage/swift/client/keystone_catalogue.h"

// What the catalogues of all versions share: gathering the URLs of the
// matching endpoints and turning them into endpoint records. Private to the
// identity-service code.

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {

class EndpointUrls {
public:
    // One matching endpoint's URL. An empty one is left out: it would send
    // the mount to an empty host (and, sorted first, push the real one out).
    void Add(std::string url);

    // The URLs added, in ascending byte order without duplicates.
    std::vector<std::string> SortedDistinct() const;

    // Throws 0x40021 at (function "GetEndpoints", line) when endpoints
    // matched but every one had an empty URL. No match at all is no error.
    void ThrowIfOnlyEmpty(std::uint32_t line) const;

private:
    std::vector<std::string> urls_;
    bool skipped_empty_ = false;
};

// One endpoint per URL, in order: split into host and path, port 0, the
// TLS parameters and the provider.
std::vector<ServiceEndpoint> MakeEndpoints(const std::vector<std::string>& urls,
                                           const Http::TlsParameters& tls,
                                           const std::shared_ptr<AuthTokenProvider>& provider);

}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
