#ifndef CORE_NETWORK_CURL_CLIENT_CLIENT_H
#define CORE_NETWORK_CURL_CLIENT_CLIENT_H

#include <memory>

namespace Network {
namespace Http {

class Client;
struct ConnectionParameters;
struct TlsParameters;

namespace Curl {

// An HTTP client over libcurl for one connection, holding the process's
// handle pool (and so libcurl's global state) while it lives. With tls the
// client sets the TLS options on every transfer and an endpoint without a
// scheme is reached over HTTPS. Both records are copied. Throws
// Common::Error when libcurl's global set-up fails.
std::shared_ptr<Client> CreateClient(const ConnectionParameters& connection,
                                     const TlsParameters* tls);

}  // namespace Curl
}  // namespace Http
}  // namespace Network

#endif
