#ifndef CORE_NETWORK_HTTP_REQUEST_H
#define CORE_NETWORK_HTTP_REQUEST_H

#include <cstdint>
#include <string>

#include "core/network/http/header_map.h"

namespace Network {
namespace Http {

class OutputStream;

// One exchange as the HTTP client sees it. The client calls it on the
// transfer's thread only; an exception thrown by any operation ends the
// transfer and leaves the client's call unchanged.
class Request {
public:
    virtual ~Request() = default;
    // The path part of the URL, appended to the client's base URL.
    virtual const std::string& GetUrl() const = 0;
    // The request headers, sent in map order; an empty value suppresses the
    // header, libcurl's own default of that name included.
    virtual const Storage::HeaderMap& GetHeaders() const = 0;
    // One response header: the name as received, the value without the
    // blanks, tabs, CR and LF around it.
    virtual void OnResponseHeader(const std::string& name, const std::string& value) = 0;
    // The response body's sink; null discards the body.
    virtual OutputStream* GetOutputStream() = 0;
    // The status as libcurl reports it: once when the first header line of
    // the exchange arrives, again when the transfer has ended.
    virtual void SetStatus(std::int64_t status) = 0;
    // True when the bodies of this exchange carry credentials (passwords,
    // tokens), so that no trace level shows more of them than "...".
    virtual bool BodiesAreSecret() const { return false; }
};

}  // namespace Http
}  // namespace Network

#endif
