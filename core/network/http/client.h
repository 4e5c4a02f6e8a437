#ifndef CORE_NETWORK_HTTP_CLIENT_H
#define CORE_NETWORK_HTTP_CLIENT_H

#include <string>

namespace Common {
class Error;
}

namespace Network {
namespace Http {

class InputStream;
class Request;
struct TlsParameters;

// The HTTP client of one connection. Every call is one complete,
// synchronous transfer on the calling thread; any number of threads may
// transfer at once. A transfer that ends with any HTTP status succeeds:
// the request receives the status, headers and body. Transport failures
// throw Common::Error (HttpTransportErrorCode::Base plus libcurl's result);
// an exception thrown by the request or a stream reaches the caller
// unchanged. Redirects are never followed.
class Client {
public:
    virtual ~Client() = default;
    // While the stored error is not success, every transfer throws a copy
    // of it before it touches the network; success clears it.
    virtual void SetError(const Common::Error& error) = 0;
    virtual void Head(Request& request) = 0;
    virtual void Get(Request& request) = 0;
    // Sends body's GetSize() bytes as the body, with that length.
    virtual void Put(Request& request, InputStream& body) = 0;
    virtual void Post(Request& request, InputStream& body) = 0;
    virtual void Delete(Request& request) = 0;
    // The base URL to which request paths are appended.
    virtual std::string BuildUrl() = 0;
    // The TLS settings, or null for a client made without them.
    virtual const TlsParameters* GetTlsParameters() = 0;
};

}  // namespace Http
}  // namespace Network

#endif
