#ifndef CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_REQUEST_H
#define CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_REQUEST_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/network/http/header_map.h"
#include "core/network/http/request.h"
#include "core/network/http/streams.h"
#include "core/network/storage/common/rest/response_receiver.h"

// The request of one identity-service exchange; private to the
// identity-service code.

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {

// A request body read from bytes the caller keeps alive for the transfer.
class ArrayInputStream : public Http::InputStream {
public:
    ArrayInputStream(const std::uint8_t* data, std::uint64_t size) : data_(data), size_(size) {}

    std::uint64_t GetSize() override { return size_; }
    void Read(void* buffer, std::size_t length, std::size_t* read) override;

private:
    const std::uint8_t* const data_;
    const std::uint64_t size_;
    std::uint64_t position_ = 0;
};

// One exchange with the identity service: the request is its own body
// stream, and it keeps the answer's headers, body and status. The status is
// stored only: the content of the answer decides, never the status. Its
// bodies carry passwords and tokens, so the HTTP trace never shows them.
class KeystoneRequest : public Http::Request, public ArrayInputStream {
public:
    // path: appended to the client's base URL as it is. body: the request
    // body, size bytes, kept alive by the caller until the transfer ends.
    // Sets "Accept" and "Content-Type" to JSON, "Content-Length" to the size
    // and "Expect" to nothing (no "100-continue" round trip).
    KeystoneRequest(std::string path, const std::uint8_t* body, std::uint64_t size);
    // The same over a text, which must outlive the request.
    KeystoneRequest(std::string path, const std::string& body);
    KeystoneRequest(std::string path, std::string&& body) = delete;

    const std::string& GetUrl() const override { return path_; }
    const HeaderMap& GetHeaders() const override { return request_headers_; }
    // A later header of the same name, in any case, replaces the value.
    void OnResponseHeader(const std::string& name, const std::string& value) override;
    Http::OutputStream* GetOutputStream() override { return &response_body_; }
    void SetStatus(std::int64_t status) override { status_ = status; }
    bool BodiesAreSecret() const override { return true; }

    void SetHeader(const std::string& name, const std::string& value);
    const HeaderMap& GetResponseHeaders() const { return response_headers_; }
    std::string GetResponseBody() const { return response_body_.GetBody(); }
    std::int64_t GetStatus() const { return status_; }

private:
    std::string path_;
    HeaderMap request_headers_;
    HeaderMap response_headers_;
    // Never told the status: an answer with status 404 keeps its body too.
    ResponseToSelfBufferReceiver response_body_;
    std::int64_t status_ = 0;
};

}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
