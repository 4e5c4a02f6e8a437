// Identity-service answers, as the token providers and service catalogues
// of all three API versions read them: the input is one HTTP answer
// (header lines, an empty line, the body), served to every exchange
// instead of the network. Version 1 reads headers ("X-Auth-Token",
// "X-Auth-Token-Expires") and the JSON body, version 2 the JSON body,
// version 3 the JSON body and "X-Subject-Token".
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/network/http/connection_parameters.h"
#include "core/network/storage/swift/client/keystone_catalogue.h"
#include "core/network/storage/swift/client/keystone_v1_catalogue.h"
#include "core/network/storage/swift/client/keystone_v1_token_provider.h"
#include "core/network/storage/swift/client/keystone_v2_catalogue.h"
#include "core/network/storage/swift/client/keystone_v2_token_provider.h"
#include "core/network/storage/swift/client/keystone_v3_catalogue.h"
#include "core/network/storage/swift/client/keystone_v3_token_provider.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace Keystone = Network::Storage::Swift::Keystone;

void Token(Network::Storage::Swift::AuthTokenProvider& provider) {
    try {
        const Network::Storage::Swift::AuthToken token = provider.GetToken();
        (void)token.expiry.IsValid();
    } catch (const Common::Error&) {
    }
}

void Endpoints(Keystone::ServiceCatalogue& catalogue) {
    const Keystone::InterfaceType kTypes[] = {Keystone::InterfaceType::Public, Keystone::InterfaceType::Internal,
                                              Keystone::InterfaceType::Admin};
    for (Keystone::InterfaceType type : kTypes) {
        for (const char* region : {"", "RegionOne"}) {
            try {
                const std::vector<Keystone::ServiceEndpoint> endpoints = catalogue.GetEndpoints(type, "swift", region);
                for (const Keystone::ServiceEndpoint& endpoint : endpoints) {
                    if (endpoint.path.empty() || endpoint.path[0] != '/') __builtin_trap();
                }
            } catch (const Common::Error&) {
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto client = std::make_shared<FuzzSupport::ScriptedClient>(
        std::vector<FuzzSupport::Answer>{FuzzSupport::ParseAnswer(data, size)});
    // Each exchange gets the same answer: a fresh client per reader keeps
    // the client's transfer limit out of the way.
    auto fresh = [&]() {
        return std::make_shared<FuzzSupport::ScriptedClient>(
            std::vector<FuzzSupport::Answer>{FuzzSupport::ParseAnswer(data, size)});
    };
    Network::Http::TlsParameters tls;
    const std::string body = "{\"auth\": {}}";

    {
        auto provider = std::make_shared<Keystone::ApiV1::AuthTokenProvider>(fresh(), "user", "key");
        Token(*provider);
        Keystone::ApiV1::ServiceCatalogue catalogue(fresh(), "user", "key", tls, provider);
        Endpoints(catalogue);
    }
    {
        auto provider = std::make_shared<Keystone::ApiV2::AuthTokenProvider>(fresh(), body);
        Token(*provider);
        Keystone::ApiV2::ServiceCatalogue catalogue(fresh(), body, tls, provider);
        Endpoints(catalogue);
    }
    {
        auto provider = std::make_shared<Keystone::ApiV3::AuthTokenProvider>(client, body);
        Token(*provider);
        Keystone::ApiV3::ServiceCatalogue catalogue(fresh(), body, tls, provider);
        Endpoints(catalogue);
    }
    return 0;
}
