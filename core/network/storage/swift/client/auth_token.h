#ifndef CORE_NETWORK_STORAGE_SWIFT_CLIENT_AUTH_TOKEN_H
#define CORE_NETWORK_STORAGE_SWIFT_CLIENT_AUTH_TOKEN_H

#include <string>

#include "core/common/date_time.h"

namespace Network {
namespace Storage {
namespace Swift {

// An identity token and the time it stops being accepted. An expiry that is
// not valid means the identity service did not say.
struct AuthToken {
    std::string token;
    Common::DateTime expiry;
};

// Fetches a new identity token from the identity service. Every call is one
// complete exchange; nothing is cached. Immutable after construction, so
// any number of threads may call GetToken at once. Held by std::shared_ptr.
class AuthTokenProvider {
public:
    // Throws Common::Error: the transport failure of the HTTP client, or
    // 0x40021 for an answer that holds no token (or holds a member of the
    // wrong type where the token or its expiry is read). Nothing else.
    virtual AuthToken GetToken() = 0;
    virtual ~AuthTokenProvider() = default;
};

}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
