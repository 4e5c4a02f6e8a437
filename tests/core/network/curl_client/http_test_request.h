#ifndef TESTS_CORE_NETWORK_CURL_CLIENT_HTTP_TEST_REQUEST_H
#define TESTS_CORE_NETWORK_CURL_CLIENT_HTTP_TEST_REQUEST_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/network/http/header_map.h"
#include "core/network/http/request.h"
#include "core/network/http/streams.h"
#include "core/network/storage/common/rest/response_receiver.h"

namespace Network {
namespace Http {
namespace Testing {

// A request that keeps everything the client hands it: the statuses in
// the order they came, the response headers as received, and the body in
// a self-buffer receiver (which refuses a 404's body like every receiver).
class TestRequest : public Request {
public:
    explicit TestRequest(std::string url = "/") : url_(std::move(url)) {}

    const std::string& GetUrl() const override { return url_; }
    const Storage::HeaderMap& GetHeaders() const override { return headers_; }
    void OnResponseHeader(const std::string& name, const std::string& value) override {
        response_headers.emplace_back(name, value);
    }
    OutputStream* GetOutputStream() override { return &receiver; }
    void SetStatus(std::int64_t status) override {
        statuses.push_back(status);
        receiver.SetStatus(static_cast<std::uint64_t>(status));
    }
    bool BodiesAreSecret() const override { return secret; }

    void SetHeader(const std::string& name, const std::string& value) { headers_[name] = value; }
    std::int64_t LastStatus() const { return statuses.empty() ? 0 : statuses.back(); }
    std::string Body() const { return receiver.GetBody(); }

    std::vector<std::int64_t> statuses;
    std::vector<std::pair<std::string, std::string>> response_headers;
    Storage::ResponseToSelfBufferReceiver receiver;
    bool secret = false;

private:
    std::string url_;
    Storage::HeaderMap headers_;
};

// A request body held in a string.
class StringBody : public InputStream {
public:
    explicit StringBody(std::string text) : text_(std::move(text)) {}
    std::uint64_t GetSize() override { return text_.size(); }
    void Read(void* buffer, std::size_t length, std::size_t* read) override {
        const std::size_t count = std::min(length, text_.size() - position_);
        std::memcpy(buffer, text_.data() + position_, count);
        position_ += count;
        *read = count;
    }

private:
    std::string text_;
    std::size_t position_ = 0;
};

}  // namespace Testing
}  // namespace Http
}  // namespace Network

#endif
