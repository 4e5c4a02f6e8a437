#ifndef TESTS_SUPPORT_HTTP_RECORDED_REQUEST_H
#define TESTS_SUPPORT_HTTP_RECORDED_REQUEST_H

#include <string>
#include <utility>
#include <vector>

namespace Network {
namespace Testing {

// One request as the HTTP stand-in received it.
struct RecordedRequest {
    // Every byte of the request, head and body, as it came (chunk framing
    // included).
    std::string raw;
    // The request line and headers through the empty line.
    std::string head;
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, values trimmed
    // The body without chunk framing.
    std::string body;
    bool chunked = false;
    // The subject of the client's certificate over TLS, else empty.
    std::string client_certificate_subject;

    // Case-insensitive name lookups.
    bool HasHeader(const std::string& name) const;
    std::string HeaderValue(const std::string& name) const;
};

// Parses the head (through the empty line) into the request's method,
// target and headers; false when it is not an HTTP request head.
bool ParseRequestHead(const std::string& head, RecordedRequest* request);

}  // namespace Testing
}  // namespace Network

#endif
