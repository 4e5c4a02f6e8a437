/*
 * Finds the version 3 object-store endpoint. It posts the fixed body, walks the services in the
 * token's catalog and gathers the URLs of object-store endpoints whose interface matches the one
 * asked and, when a region is given, whose region matches too. The URLs are sorted and made
 * distinct, only the smallest is kept, and MakeEndpoints pairs it with the TLS parameters and
 * token provider kept from construction.
 */
#include "core/network/storage/swift/client/keystone_v3_catalogue.h"

#include <utility>

#include "core/network/storage/swift/client/keystone_catalogue_answer.h"
#include "core/network/storage/swift/client/keystone_endpoint_list.h"
#include "core/network/storage/swift/client/keystone_error.h"
#include "core/network/storage/swift/client/keystone_exchange.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {
namespace ApiV3 {

namespace {

// The "interface" text of the type; fails before anything is sent.
const char* GetInterfaceTypeName(InterfaceType type) {
    switch (type) {
        case InterfaceType::Public:
            return "public";
        case InterfaceType::Internal:
            return "internal";
        case InterfaceType::Admin:
            return "admin";
    }
    // Reached only for a value outside the three enumerators, which throws instead of returning.
    UnsupportedAnswer("GetInterfaceTypeName", 696).Throw();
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
    // Resolved before the request so an unknown interface type fails without a network exchange.
    const std::string interface_name = GetInterfaceTypeName(type);
    const TokenAnswer answer = MakeRequest(*client_, body_);
    RequireObjectOrNull(answer.token, 714);
    const Json::Value& services = ArrayMember(answer.token, "catalog", 717);
    EndpointUrls urls;
    for (Json::ArrayIndex s = 0; s < services.size(); ++s) {
        const Json::Value& service = services[s];
        RequireObjectOrNull(service, 721);
        // Services of any other type are skipped whole, so their endpoints are never examined.
        if (TextMember(service, "type", 724) != "object-store") continue;
        const Json::Value& endpoints = ArrayMember(service, "endpoints", 728);
        for (Json::ArrayIndex e = 0; e < endpoints.size(); ++e) {
            const Json::Value& endpoint = endpoints[e];
            RequireObjectOrNull(endpoint, 732);
            if (TextMember(endpoint, "interface", 735) != interface_name) continue;
            // An empty region matches every endpoint; otherwise the region text must be equal
            // exactly.
            if (!region.empty() && TextMember(endpoint, "region", 739) != region) continue;
            urls.Add(TextMember(endpoint, "url", 742));
        }
    }
    // Checked on the gathered URLs before sorting, so a failure here comes before any endpoint is
    // built.
    urls.ThrowIfOnlyEmpty(751);
    std::vector<std::string> distinct = urls.SortedDistinct();
    // One object store per mount: the smallest URL stands for all.
    if (distinct.size() > 1) distinct.resize(1);
    return MakeEndpoints(distinct, tls_, provider_);
}

}  // namespace ApiV3
}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
