/*
 * Finds the version 1 object-store endpoint. Each GetEndpoints call makes a fresh exchange with
 * the stored user and key, then maps the interface to a member of "storage". That member's text
 * becomes at most one endpoint, built through EndpointUrls and MakeEndpoints with the stored TLS
 * parameters and token provider.
 */
#include "core/network/storage/swift/client/keystone_v1_catalogue.h"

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
namespace ApiV1 {

namespace {

// The member of "storage" that holds the type's URL.
const char* GetInterfaceTypeName(InterfaceType type) {
    switch (type) {
        case InterfaceType::Public:
            return "public";
        case InterfaceType::Internal:
            return "private";
        case InterfaceType::Admin:
            break;
    }
    // Reached for Admin and for any value outside the enumerators, since the switch returns only
    // for the other two.
    UnsupportedAnswer("GetInterfaceTypeName", 219).Throw();
}

}  // namespace

ServiceCatalogue::ServiceCatalogue(std::shared_ptr<Http::Client> client, std::string user,
                                   std::string key, const Http::TlsParameters& tls,
                                   std::shared_ptr<Swift::AuthTokenProvider> provider)
    : client_(std::move(client)),
      user_(std::move(user)),
      key_(std::move(key)),
      tls_(tls),
      provider_(std::move(provider)) {}

std::vector<ServiceEndpoint> ServiceCatalogue::GetEndpoints(InterfaceType type,
                                                            const std::string& /*service_name*/,
                                                            const std::string& /*region*/) {
    const Answer answer = MakeRequest(*client_, user_, key_);
    const char* const url_name = GetInterfaceTypeName(type);
    // Strict JSON may also be an array.
    RequireObjectOrNull(answer.body, 226);
    const Json::Value& storage = MemberOf(answer.body, "storage");
    RequireObjectOrNull(storage, 229);
    const Json::Value& url = MemberOf(storage, url_name);
    // A URL member that is not text, e.g. "public": 5, gives an empty list rather than an error.
    if (!url.isString()) return {};
    EndpointUrls urls;
    urls.Add(url.asString());
    // With a single URL this throws exactly when that URL was empty text; SortedDistinct then
    // returns just that one URL.
    urls.ThrowIfOnlyEmpty(233);
    return MakeEndpoints(urls.SortedDistinct(), tls_, provider_);
}

}  // namespace ApiV1
}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
