#include "core/network/storage/swift/client/keystone_v1_token_provider.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "core/common/date_time.h"
#include "core/common/number_text.h"
#include "core/network/storage/swift/client/keystone_answer.h"
#include "core/network/storage/swift/client/keystone_exchange.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {
namespace ApiV1 {

namespace {

// The token's lifetime in milliseconds; 0 when the text is no number. A
// lifetime beyond the 64-bit range saturates, which leaves the expiry not
// valid rather than wrapping into the past.
std::int64_t LifetimeMs(const std::string& seconds_text) {
    std::uint64_t seconds = 0;
    if (seconds_text.empty() || Common::ParseNumber(&seconds, seconds_text.c_str(), 10) == 0) {
        return 0;
    }
    std::int64_t ms = 0;
    if (seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        __builtin_mul_overflow(static_cast<std::int64_t>(seconds), std::int64_t{1000}, &ms)) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return ms;
}

}  // namespace

AuthTokenProvider::AuthTokenProvider(std::shared_ptr<Http::Client> client, std::string user,
                                     std::string key)
    : client_(std::move(client)), user_(std::move(user)), key_(std::move(key)) {}

AuthToken AuthTokenProvider::GetToken() {
    const Answer answer = MakeRequest(*client_, user_, key_);
    AuthToken token;
    token.token = HeaderValue(answer.headers, "X-Auth-Token");
    token.expiry = Common::DateTime::NowUtc();
    token.expiry.AddMilliseconds(LifetimeMs(HeaderValue(answer.headers, "X-Auth-Token-Expires")));
    return token;
}

}  // namespace ApiV1
}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
