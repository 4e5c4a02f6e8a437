/*
 * Builds an identity client of the requested version over a new curl HTTP client. The version is
 * checked before anything is built, and the TLS settings go both to the HTTP client and to the
 * identity client.
 */
#include "core/network/storage/swift/client/keystone_client.h"

#include "core/network/curl_client/client.h"
#include "core/network/storage/swift/client/keystone_error.h"
#include "core/network/storage/swift/client/keystone_v1_client.h"
#include "core/network/storage/swift/client/keystone_v2_client.h"
#include "core/network/storage/swift/client/keystone_v3_client.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {

std::shared_ptr<Client> MakeClient(ApiVersion version, const Http::ConnectionParameters& connection,
                                   const Http::TlsParameters& tls) {
    // Checked first, so a bad version makes no HTTP client.
    switch (version) {
        case ApiVersion::V3:
        case ApiVersion::V2:
        case ApiVersion::V1:
            break;
        default:
            // Reached only by a value outside the three enumerators, such as a cast integer; it
            // throws before any HTTP client exists.
            KeystoneError(Common::FileErrorCode::UnsupportedFileType, "MakeClient", 931).Throw();
    }
    // The TLS settings are passed by address for the connection, and each client also stores its
    // own copy for the endpoints.
    std::shared_ptr<Http::Client> http = Http::Curl::CreateClient(connection, &tls);
    switch (version) {
        case ApiVersion::V3:
            return std::make_shared<ApiV3::Client>(std::move(http), tls);
        case ApiVersion::V2:
            return std::make_shared<ApiV2::Client>(std::move(http), tls);
        case ApiVersion::V1:
            // V1 leaves the switch so that the final return covers it, and every path returns a
            // client.
            break;
    }
    return std::make_shared<ApiV1::Client>(std::move(http), tls);
}

}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
