/*
 * Finds the version 2 object-store endpoints. Each GetEndpoints call first maps the interface to
 * its URL member, then posts the stored body and walks every service and endpoint of
 * "serviceCatalog". It skips services not typed "object-store", endpoints of another region when
 * one is asked, and endpoints lacking the URL member. The rest feed EndpointUrls, which rejects an
 * all-empty result and gives the sorted distinct URLs to MakeEndpoints.
 */
#include "core/network/storage/swift/client/keystone_v2_catalogue.h"

#include <utility>

#include "core/network/storage/swift/client/keystone_answer.h"
#include "core/network/storage/swift/client/keystone_catalogue_answer.h"
#include "core/network/storage/swift/client/keystone_endpoint_list.h"
#include "core/network/storage/swift/client/keystone_error.h"
#include "core/network/storage/swift/client/keystone_exchange.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {
namespace ApiV2 {

namespace {

// The endpoint member that holds the type's URL; fails before anything is
// sent.
const char* GetInterfaceUrlPropertyName(InterfaceType type) {
    switch (type) {
        case InterfaceType::Public:
            return "publicURL";
        case InterfaceType::Internal:
            return "internalURL";
        case InterfaceType::Admin:
            return "adminURL";
    }
    UnsupportedAnswer("GetInterfaceUrlPropertyName", 415).Throw();
}

}  // namespace

ServiceCatalogue::ServiceCatalogue(std::shared_ptr<Http::Client> client, std::string body,
                                   const Http::TlsParameters& tls,
                                   std::shared_ptr<Swift::AuthTokenProvider> provider)
    : client_(std::move(client)),
      body_(std::move(body)),
      tls_(tls),
      provider_(std::move(provider)) {}

std::vector<ServiceEndpoint> ServiceCatalogue::GetEndpoints(InterfaceType type,
                                                            const std::string& /*service_name*/,
                                                            const std::string& region) {
    const char* const url_name = GetInterfaceUrlPropertyName(type);
    // An object (checked by the exchange).
    const Json::Value access = MakeRequest(*client_, body_);
    const Json::Value& services = ArrayMember(access, "serviceCatalog", 431);
    EndpointUrls urls;
    for (Json::ArrayIndex s = 0; s < services.size(); ++s) {
        const Json::Value& service = services[s];
        RequireObjectOrNull(service, 435);
        // Tested before the endpoints are read, so the endpoints of any other service are never
        // validated.
        if (TextMember(service, "type", 438) != "object-store") continue;
        const Json::Value& endpoints = ArrayMember(service, "endpoints", 442);
        for (Json::ArrayIndex e = 0; e < endpoints.size(); ++e) {
            const Json::Value& endpoint = endpoints[e];
            RequireObjectOrNull(endpoint, 446);
            // An empty region matches every endpoint without reading its "region"; otherwise, with
            // region "r1", an endpoint in "r2" is skipped.
            if (!region.empty() && TextMember(endpoint, "region", 450) != region) continue;
            // An endpoint without the member does not offer the interface.
            if (!HasMember(endpoint, url_name)) continue;
            urls.Add(TextMember(endpoint, url_name, 454));
        }
    }
    // Matches from all object-store services pool into one list, so URLs "b", "a", "b" give
    // endpoints for "a" then "b".
    urls.ThrowIfOnlyEmpty(462);
    return MakeEndpoints(urls.SortedDistinct(), tls_, provider_);
}

}  // namespace ApiV2
}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
