#ifndef CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_V1_TOKEN_PROVIDER_H
#define CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_V1_TOKEN_PROVIDER_H

#include <memory>
#include <string>

#include "core/network/http/client.h"
#include "core/network/storage/swift/client/auth_token.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {
namespace ApiV1 {

// Tokens of identity API version 1: each GetToken is one exchange of
// ApiV1::MakeRequest with the user name and key fixed here. The token is
// the "X-Auth-Token" header (empty when absent); the expiry is now (UTC)
// plus "X-Auth-Token-Expires" seconds. Without that header, or with one that
// is not a decimal number, the expiry is now, so the token is fetched anew
// before every storage request.
class AuthTokenProvider final : public Swift::AuthTokenProvider {
public:
    AuthTokenProvider(std::shared_ptr<Http::Client> client, std::string user, std::string key);

    AuthToken GetToken() override;

private:
    const std::shared_ptr<Http::Client> client_;
    const std::string user_;
    const std::string key_;
};

}  // namespace ApiV1
}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
