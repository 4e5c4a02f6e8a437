#ifndef CORE_NETWORK_STORAGE_COMMON_REST_ACCOUNT_LOGIC_H
#define CORE_NETWORK_STORAGE_COMMON_REST_ACCOUNT_LOGIC_H

#include <string>

namespace Network {
namespace Storage {

class Request;

// How the store's protocol makes a request's URL and authorises it. Shared
// by every request of a connection: implementations are thread-safe.
class AccountLogic {
public:
    virtual ~AccountLogic() = default;
    // The URL path of an object path (not yet percent-encoded).
    virtual std::string GetUrl(const std::string& path) = 0;
    // Adds what authorises the request; host is the HTTP client's base URL
    // after its "://". Throws Common::Error when no authorisation can be had.
    virtual void Authorize(Request& request, const std::string& host) = 0;
};

}  // namespace Storage
}  // namespace Network

#endif
