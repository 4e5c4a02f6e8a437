#ifndef CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_V2_TOKEN_PROVIDER_H
#define CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_V2_TOKEN_PROVIDER_H

#include <memory>
#include <string>

#include "core/network/http/client.h"
#include "core/network/storage/swift/client/auth_token.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {
namespace ApiV2 {

// Tokens of identity API version 2: each GetToken is one exchange of
// ApiV2::MakeRequest with the body fixed here. The token is
// "access"."token"."id", the expiry "access"."token"."expires" (empty and
// not valid when absent). A "token" that is neither an object nor null
// fails with 0x40021 (function "GetToken", line 638), an "id" or "expires"
// that is not text at lines 641 and 644.
class AuthTokenProvider final : public Swift::AuthTokenProvider {
public:
    // body: the JSON request body, serialised once by the client.
    AuthTokenProvider(std::shared_ptr<Http::Client> client, std::string body);

    AuthToken GetToken() override;

private:
    const std::shared_ptr<Http::Client> client_;
    const std::string body_;
};

}  // namespace ApiV2
}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
