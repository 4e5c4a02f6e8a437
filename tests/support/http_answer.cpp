/*
 * Builds one scripted HTTP response for HttpStandIn. Chained setters record the status, headers,
 * body, pacing and ending, and the server reads them back through the getters. HeadBytes renders
 * the head on demand, so the setters may come in any order. Raw answers skip all of that: their
 * bytes go out as the head, with an empty body and a close.
 */
#include "tests/support/http_answer.h"

#include <strings.h>

namespace Network {
namespace Testing {

namespace {

// Unlisted statuses, such as 418, get the generic "Status".
std::string DefaultReason(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 307:
            return "Temporary Redirect";
        case 404:
            return "Not Found";
        case 409:
            return "Conflict";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

}  // namespace

HttpAnswer::HttpAnswer(int status, std::string reason)
    : status_(status), reason_(reason.empty() ? DefaultReason(status) : std::move(reason)) {}

HttpAnswer HttpAnswer::Raw(std::string bytes) {
    HttpAnswer answer;
    // The status and reason this object was built with are never sent; HeadBytes returns raw_
    // whole.
    answer.is_raw_ = true;
    answer.raw_ = std::move(bytes);
    answer.ending_ = Ending::kClose;
    return answer;
}

HttpAnswer& HttpAnswer::Header(std::string name, std::string value) {
    headers_.emplace_back(std::move(name), std::move(value));
    return *this;
}

HttpAnswer& HttpAnswer::Body(std::string body) {
    body_ = std::move(body);
    return *this;
}

HttpAnswer& HttpAnswer::WithoutContentLength() {
    content_length_ = false;
    // A reset or hold chosen earlier is kept here. A reset or hold chosen later overrides the
    // close.
    if (ending_ == Ending::kKeepOpen) ending_ = Ending::kClose;
    return *this;
}

HttpAnswer& HttpAnswer::PauseBeforeHead(std::chrono::milliseconds pause) {
    head_pause_ = pause;
    return *this;
}

HttpAnswer& HttpAnswer::BodyInPieces(std::size_t piece_size, std::chrono::milliseconds pause) {
    piece_size_ = piece_size;
    piece_pause_ = pause;
    return *this;
}

HttpAnswer& HttpAnswer::ResetAfterBodyBytes(std::size_t bytes) {
    ending_ = Ending::kReset;
    cut_after_ = bytes;
    return *this;
}

HttpAnswer& HttpAnswer::HoldAfterBodyBytes(std::size_t bytes) {
    ending_ = Ending::kHold;
    cut_after_ = bytes;
    return *this;
}

std::string HttpAnswer::HeadBytes() const {
    if (is_raw_) return raw_;
    std::string head = "HTTP/1.1 " + std::to_string(status_) + " " + reason_ + "\r\n";
    bool has_length = false;
    for (const auto& header : headers_) {
        // A caller-given Content-Length, matched regardless of case, suppresses the computed one
        // even when its value differs from the body's size.
        if (strcasecmp(header.first.c_str(), "Content-Length") == 0) has_length = true;
        head += header.first + ": " + header.second + "\r\n";
    }
    if (content_length_ && !has_length) {
        // Example: status 404, no headers and body "abc" give "HTTP/1.1 404 Not
        // Found\r\nContent-Length: 3\r\n\r\n".
        head += "Content-Length: " + std::to_string(body_.size()) + "\r\n";
    }
    head += "\r\n";
    return head;
}

}  // namespace Testing
}  // namespace Network
