#ifndef CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_V3_TOKEN_PROVIDER_H
#define CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_V3_TOKEN_PROVIDER_H

#include <memory>
#include <string>

#include "core/network/http/client.h"
#include "core/network/storage/swift/client/auth_token.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {
namespace ApiV3 {

// Tokens of identity API version 3: each GetToken is one exchange of
// ApiV3::MakeRequest with the body fixed here. The token is the
// "X-Subject-Token" header (empty when absent); the expiry is
// "token"."expires_at" (not valid when absent or not a date-time). A
// "token" that is neither an object nor null, or an "expires_at" that is
// not text, fails with 0x40021 (function "GetToken", lines 898 and 901).
class AuthTokenProvider final : public Swift::AuthTokenProvider {
public:
    // body: the JSON request body, serialised once by the client.
    AuthTokenProvider(std::shared_ptr<Http::Client> client, std::string body);

    AuthToken GetToken() override;

private:
    const std::shared_ptr<Http::Client> client_;
    const std::string body_;
};

}  // namespace ApiV3
}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
