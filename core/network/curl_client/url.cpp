/*
 * Builds the URL strings of the curl client from the connection's text without parsing it.
 */
#include "core/network/curl_client/url.h"

#include "core/network/http/connection_parameters.h"

namespace Network {
namespace Http {
namespace Curl {

std::string BuildBaseUrl(const ConnectionParameters& connection, bool has_tls) {
    std::string url = connection.url;
    std::size_t after_scheme = url.find("://");
    if (after_scheme == std::string::npos) {
        const std::string scheme = has_tls ? "https://" : "http://";
        url.insert(0, scheme);
        after_scheme = scheme.size();
    } else {
        after_scheme += 3;
    }
    if (connection.port != 0 && url.find(':', after_scheme) == std::string::npos) {
        url += ':';
        url += std::to_string(connection.port);
    }
    return url;
}

std::string JoinUrl(const std::string& base, const std::string& path) {
    std::string url = base;
    const bool base_ends_with_slash = !base.empty() && base.back() == '/';
    // "a" and "b" give "a/b"; "a/" and "b" also give "a/b".
    if (!base_ends_with_slash && !path.empty() && path.front() != '/') url += '/';
    url += path;
    return url;
}

}  // namespace Curl
}  // namespace Http
}  // namespace Network
