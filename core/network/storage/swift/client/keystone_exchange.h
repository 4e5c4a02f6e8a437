#ifndef CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_EXCHANGE_H
#define CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_EXCHANGE_H

#include <string>

#include <json/value.h>

#include "core/network/http/client.h"
#include "core/network/http/header_map.h"

// The authentication exchanges of the identity service, one per API
// version. Each call is one complete exchange in a single attempt: no
// retry, and the HTTP status is never examined, the content of the answer
// decides. All throw Common::Error only: the transport failure of the HTTP
// client unchanged, or 0x40021 "Unsupported file type." (function
// "MakeRequest") for an answer that is not strict JSON or lacks the member
// that carries the token.

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {

namespace ApiV3 {

struct TokenAnswer {
    // The "X-Subject-Token" header; empty when the answer has none.
    std::string subject_token;
    // The answer's "token" member, as it came (any JSON type).
    Json::Value token;
};

// POST "/v3/auth/tokens" with the body. Fails at line 876 when the answer
// is not strict JSON, 887 when it has "error" but no "token", 892 when it
// has neither (an array root included).
TokenAnswer MakeRequest(Http::Client& client, const std::string& body);

}  // namespace ApiV3

namespace ApiV2 {

// POST "/v2.0/tokens" with the body; answers the "access" member, an object
// that has a "token" member (of any type). Fails at line 608 when the answer
// is not strict JSON, 615 when "access" is absent, null or an empty object or
// array, 618 when it is not an object, 625 when it has "error" but no
// "token", 630 when it has neither.
Json::Value MakeRequest(Http::Client& client, const std::string& body);

}  // namespace ApiV2

namespace ApiV1 {

struct Answer {
    // Every response header, one entry per name in any case.
    HeaderMap headers;
    // The parsed body; no member is checked.
    Json::Value body;
};

// GET "/auth/v1.0/" with the credentials in "X-Auth-User" and "X-Auth-Key".
// Fails at line 348 when the body is not strict JSON, the empty body
// included, whatever the headers hold.
Answer MakeRequest(Http::Client& client, const std::string& user, const std::string& key);

}  // namespace ApiV1

}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
