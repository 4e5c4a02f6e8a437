/*
 * Collects the URLs of matching catalogue endpoints and turns them into endpoint records. While
 * collecting, it remembers whether any URL was dropped for being empty. A catalogue adds every
 * match, calls ThrowIfOnlyEmpty, then passes SortedDistinct to MakeEndpoints.
 */
#include "core/network/storage/swift/client/keystone_endpoint_list.h"

#include <algorithm>
#include <utility>

#include "core/network/storage/swift/client/keystone_error.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {

void EndpointUrls::Add(std::string url) {
    if (url.empty()) {
        skipped_empty_ = true;
        return;
    }
    urls_.push_back(std::move(url));
}

std::vector<std::string> EndpointUrls::SortedDistinct() const {
    std::vector<std::string> urls = urls_;
    std::sort(urls.begin(), urls.end());
    // std::unique drops only adjacent repeats, so it must follow the sort; e.g. {b, a, b} sorts to
    // {a, b, b} and leaves {a, b}.
    urls.erase(std::unique(urls.begin(), urls.end()), urls.end());
    return urls;
}

void EndpointUrls::ThrowIfOnlyEmpty(std::uint32_t line) const {
    if (skipped_empty_ && urls_.empty()) UnsupportedAnswer("GetEndpoints", line).Throw();
}

std::vector<ServiceEndpoint> MakeEndpoints(const std::vector<std::string>& urls,
                                           const Http::TlsParameters& tls,
                                           const std::shared_ptr<AuthTokenProvider>& provider) {
    std::vector<ServiceEndpoint> endpoints;
    endpoints.reserve(urls.size());
    for (const std::string& url : urls) {
        ServiceEndpoint endpoint;
        // SplitUrl gives the host first and the path second; each endpoint shares the one provider
        // pointer.
        std::pair<std::string, std::string> parts = SplitUrl(url);
        endpoint.host = std::move(parts.first);
        endpoint.path = std::move(parts.second);
        endpoint.tls = tls;
        endpoint.token_provider = provider;
        endpoints.push_back(std::move(endpoint));
    }
    return endpoints;
}

}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
