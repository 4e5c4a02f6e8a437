/*
 * Obtains a version 3 token: the token text comes from the answer's subject_token and the expiry
 * from expires_at inside the answer's token member.
 */
#include "core/network/storage/swift/client/keystone_v3_token_provider.h"

#include <utility>

#include "core/network/storage/swift/client/keystone_answer.h"
#include "core/network/storage/swift/client/keystone_error.h"
#include "core/network/storage/swift/client/keystone_exchange.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {
namespace ApiV3 {

AuthTokenProvider::AuthTokenProvider(std::shared_ptr<Http::Client> client, std::string body)
    : client_(std::move(client)), body_(std::move(body)) {}

AuthToken AuthTokenProvider::GetToken() {
    // One request per call; the same body is posted each time.
    const TokenAnswer answer = MakeRequest(*client_, body_);
    if (!IsObjectOrNull(answer.token)) UnsupportedAnswer("GetToken", 898).Throw();
    std::string expires;
    if (!ReadText(answer.token, "expires_at", &expires)) {
        UnsupportedAnswer("GetToken", 901).Throw();
    }
    AuthToken token;
    // Unlike version 2, the token text is not taken from the JSON body but from the answer's
    // subject_token.
    token.token = answer.subject_token;
    token.expiry = ParseExpiry(expires);
    return token;
}

}  // namespace ApiV3
}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
