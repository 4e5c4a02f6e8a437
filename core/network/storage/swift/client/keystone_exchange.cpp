/*
 * Runs one authentication exchange per identity API version over a KeystoneRequest that collects
 * the answer, parses its body as strict JSON and then picks the token-bearing part or raises
 * through Fail. Versions 3 and 2 post a prepared JSON body; version 1 sends the credentials as
 * headers and leaves member checks to its callers.
 */
#include "core/network/storage/swift/client/keystone_exchange.h"

#include "core/network/storage/swift/client/keystone_answer.h"
#include "core/network/storage/swift/client/keystone_error.h"
#include "core/network/storage/swift/client/keystone_request.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {

namespace {

constexpr char kFunction[] = "MakeRequest";

// Every failure here is UnsupportedAnswer under the one function name, so only the line tells
// raise sites apart.
[[noreturn]] void Fail(std::uint32_t line) { UnsupportedAnswer(kFunction, line).Throw(); }

}  // namespace

namespace ApiV3 {

TokenAnswer MakeRequest(Http::Client& client, const std::string& body) {
    KeystoneRequest request("/v3/auth/tokens", body);
    client.Post(request, request);
    Json::Value root;
    if (!ParseAnswer(request.GetResponseBody(), root)) Fail(876);
    if (HasMember(root, "token")) {
        TokenAnswer answer;
        answer.subject_token = HeaderValue(request.GetResponseHeaders(), "X-Subject-Token");
        answer.token = MemberOf(root, "token");
        return answer;
    }
    if (HasMember(root, "error")) Fail(887);
    // Fail never returns, so no value is needed after it.
    Fail(892);
}

}  // namespace ApiV3

namespace ApiV2 {

Json::Value MakeRequest(Http::Client& client, const std::string& body) {
    KeystoneRequest request("/v2.0/tokens", body);
    client.Post(request, request);
    Json::Value root;
    if (!ParseAnswer(request.GetResponseBody(), root)) Fail(608);
    Json::Value access = MemberOf(root, "access");
    // So an answer that carries only "error" ends here.
    if (access.empty()) Fail(615);
    // jsoncpp's isMember requires an object or null, so an array or scalar "access" must be
    // rejected before the lookups below.
    if (!access.isObject()) Fail(618);
    if (access.isMember("token")) return access;
    if (access.isMember("error")) Fail(625);
    Fail(630);
}

}  // namespace ApiV2

namespace ApiV1 {

Answer MakeRequest(Http::Client& client, const std::string& user, const std::string& key) {
    KeystoneRequest request("/auth/v1.0/", nullptr, 0);
    request.SetHeader("X-Auth-User", user);
    request.SetHeader("X-Auth-Key", key);
    client.Get(request);
    Answer answer;
    // The body must be strict JSON even though the token comes from the headers; the headers are
    // copied only once that check passes.
    if (!ParseAnswer(request.GetResponseBody(), answer.body)) Fail(348);
    answer.headers = request.GetResponseHeaders();
    return answer;
}

}  // namespace ApiV1

}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
