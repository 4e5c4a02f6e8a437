#ifndef CORE_NETWORK_CURL_CLIENT_URL_H
#define CORE_NETWORK_CURL_CLIENT_URL_H

#include <string>

namespace Network {
namespace Http {

struct ConnectionParameters;

namespace Curl {

// The base URL of a client: the connection's URL text; "https://" (with
// TLS settings) or "http://" in front when it names no scheme; ":port" at
// the end when the port is not 0 and no ':' follows the scheme.
std::string BuildBaseUrl(const ConnectionParameters& connection, bool has_tls);

// The URL of one transfer: base, then '/' unless base ends with '/' or the
// path is empty or begins with '/', then the path. Nothing is trimmed.
std::string JoinUrl(const std::string& base, const std::string& path);

}  // namespace Curl
}  // namespace Http
}  // namespace Network

#endif
