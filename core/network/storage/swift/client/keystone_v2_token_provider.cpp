/*
 * Fetches a version 2 token by posting the fixed body through MakeRequest and reading the id and
 * expiry from the "token" member of the answer.
 */
#include "core/network/storage/swift/client/keystone_v2_token_provider.h"

#include <utility>

#include <json/value.h>

#include "core/network/storage/swift/client/keystone_answer.h"
#include "core/network/storage/swift/client/keystone_error.h"
#include "core/network/storage/swift/client/keystone_exchange.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {
namespace ApiV2 {

AuthTokenProvider::AuthTokenProvider(std::shared_ptr<Http::Client> client, std::string body)
    : client_(std::move(client)), body_(std::move(body)) {}

AuthToken AuthTokenProvider::GetToken() {
    // Each call sends a new request with the same body; nothing is cached between calls.
    const Json::Value access = MakeRequest(*client_, body_);
    const Json::Value& member = MemberOf(access, "token");
    // Only an object or null passes; any other kind throws before a field is read.
    if (!IsObjectOrNull(member)) UnsupportedAnswer("GetToken", 638).Throw();
    AuthToken token;
    if (!ReadText(member, "id", &token.token)) UnsupportedAnswer("GetToken", 641).Throw();
    std::string expires;
    if (!ReadText(member, "expires", &expires)) UnsupportedAnswer("GetToken", 644).Throw();
    token.expiry = ParseExpiry(expires);
    return token;
}

}  // namespace ApiV2
}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
