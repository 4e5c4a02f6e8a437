/*
 * Turns the raw head of an HTTP request into its method, target and ordered headers, and answers
 * case-insensitive header lookups on the result.
 */
#include "tests/support/http_recorded_request.h"

#include <strings.h>

namespace Network {
namespace Testing {

namespace {

// Strips spaces and tabs from both ends; an all-blank text gives an empty string.
std::string Trim(const std::string& text) {
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return std::string();
    const std::size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

}  // namespace

bool RecordedRequest::HasHeader(const std::string& name) const {
    for (const auto& header : headers) {
        if (strcasecmp(header.first.c_str(), name.c_str()) == 0) return true;
    }
    return false;
}

// The first header of that name wins; a missing header and an empty value both give an empty
// string.
std::string RecordedRequest::HeaderValue(const std::string& name) const {
    for (const auto& header : headers) {
        if (strcasecmp(header.first.c_str(), name.c_str()) == 0) return header.second;
    }
    return std::string();
}

bool ParseRequestHead(const std::string& head, RecordedRequest* request) {
    std::size_t line_end = head.find("\r\n");
    if (line_end == std::string::npos) return false;
    const std::string line = head.substr(0, line_end);
    const std::size_t first_blank = line.find(' ');
    const std::size_t last_blank = line.rfind(' ');
    // Splitting at the first and last blank keeps blanks inside the target: "GET /a b HTTP/1.1"
    // gives method "GET" and target "/a b". A line with a single blank, such as "GET /", is
    // refused. The version is neither checked nor stored.
    if (first_blank == std::string::npos || last_blank == first_blank) return false;
    request->method = line.substr(0, first_blank);
    request->target = line.substr(first_blank + 1, last_blank - first_blank - 1);
    std::size_t start = line_end + 2;
    while (start < head.size()) {
        line_end = head.find("\r\n", start);
        // Stops at the empty line that ends the head, or at a last line without CRLF.
        if (line_end == std::string::npos || line_end == start) break;
        const std::string header = head.substr(start, line_end - start);
        const std::size_t colon = header.find(':');
        // Lines without a colon are skipped; names keep their exact text and values are trimmed.
        if (colon != std::string::npos) {
            request->headers.emplace_back(header.substr(0, colon), Trim(header.substr(colon + 1)));
        }
        start = line_end + 2;
    }
    return true;
}

}  // namespace Testing
}  // namespace Network
