#ifndef CORE_NETWORK_STORAGE_COMMON_REST_REQUEST_H
#define CORE_NETWORK_STORAGE_COMMON_REST_REQUEST_H

#include <cstdint>
#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/network/http/header_map.h"
#include "core/network/http/request.h"
#include "core/network/http/streams.h"

namespace Network {
namespace Http {
class Client;
}  // namespace Http

namespace Storage {

struct ConnectionContext;
class ResponseReceiver;

// One exchange with the object store: a method, an object path, headers,
// query parameters and a response receiver; after Perform, the response
// headers (names lower-cased) and the status. Perform authorises every
// attempt through the connection's account logic, retries failures of the
// server (500, 502, 504, 506, 507 and 509 at once, 503 after a pause) and
// transport failures, and keeps the last attempt's outcome; ThrowIfError
// turns that outcome into the library's errors. Used by one thread at a
// time; the context must outlive the request.
class Request : public Http::Request {
public:
    ~Request() override;
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // Replace the value of an entry whose name differs only in case.
    void SetHeader(const std::string& name, const std::string& value);
    void SetQueryParameter(const std::string& name, const std::string& value);

    // The exchange, with retries. A Common::Error of an attempt is kept as
    // the transport error, not thrown; any other exception ends Perform at
    // once. A retry never shows the caller's receiver a failed attempt's
    // body: the body of an answer that will be retried goes elsewhere, and
    // what an attempt wrote is rolled back before the next one. A receiver
    // that cannot roll back (bytes already handed on) ends the retries.
    void Perform();
    // Throws the outcome: the transport error; 0x40011 for 404 and 301 and
    // 0x40014 for 409, each with the HTTP error as cause; the HTTP error for
    // any other status from 300 up. location: the caller's raise site.
    void ThrowIfError(Common::ErrorLocation location) const;

    std::uint64_t GetStatus() const { return status_; }
    const HeaderMap& GetResponseHeaders() const { return response_headers_; }
    const std::shared_ptr<ResponseReceiver>& GetReceiver() const { return receiver_; }
    const std::string& GetMethod() const { return method_; }
    // The account logic's URL of the object path, before encoding.
    const std::string& GetRawUrl() const { return raw_url_; }
    const Common::Error& GetTransportError() const { return transport_error_; }
    ConnectionContext* GetContext() const { return context_; }
    // The body of the last attempt's answer (what the receiver holds, or
    // the body kept apart for an answer that was to be retried) and its
    // size; of a body kept apart only the first 8193 bytes are kept.
    std::string GetErrorBody() const;
    std::uint64_t GetErrorBodySize() const;

    // For the HTTP client.
    const std::string& GetUrl() const override { return url_; }
    const HeaderMap& GetHeaders() const override { return headers_; }
    void OnResponseHeader(const std::string& name, const std::string& value) override;
    Http::OutputStream* GetOutputStream() override;
    void SetStatus(std::int64_t status) override;

protected:
    // path: the object path in UTF-8, usually "container/object".
    Request(ConnectionContext* context, const char* method, const std::string& path,
            std::shared_ptr<ResponseReceiver> receiver);

    // One attempt through the client.
    virtual void Execute(Http::Client& client) = 0;
    // Before the first attempt.
    virtual void PreparePerform() {}
    // Before a retry: a body starts again at its first byte.
    virtual void RestartBody() {}

    void ResetResponse();

private:
    class AttemptSink;

    bool WillRetry(std::uint32_t retries_left);

    ConnectionContext* context_;
    std::string method_;
    std::string raw_url_;
    std::string url_;
    HeaderMap headers_;
    HeaderMap query_;
    HeaderMap response_headers_;
    std::shared_ptr<ResponseReceiver> receiver_;
    Common::Error transport_error_;
    std::uint64_t status_ = 0;
    std::unique_ptr<AttemptSink> sink_;
    std::uint32_t retries_left_ = 0;
};

class RequestHead final : public Request {
public:
    RequestHead(ConnectionContext* context, const std::string& path);

private:
    void Execute(Http::Client& client) override;
};

class RequestGet final : public Request {
public:
    RequestGet(ConnectionContext* context, const std::string& path,
               std::shared_ptr<ResponseReceiver> receiver);

private:
    void Execute(Http::Client& client) override;
};

class RequestDelete final : public Request {
public:
    RequestDelete(ConnectionContext* context, const std::string& path);

private:
    void Execute(Http::Client& client) override;
};

// A PUT: sends its stream with "Content-Length" set to the stream's size.
class RequestPut : public Request {
public:
    RequestPut(ConnectionContext* context, const std::string& path);

protected:
    virtual Http::InputStream& GetInputStream() = 0;

private:
    void Execute(Http::Client& client) override;
    void PreparePerform() override;
};

class RequestPutNoBody final : public RequestPut, private Http::InputStream {
public:
    RequestPutNoBody(ConnectionContext* context, const std::string& path);

private:
    Http::InputStream& GetInputStream() override { return *this; }
    std::uint64_t GetSize() override { return 0; }
    void Read(void*, std::size_t, std::size_t* read) override { *read = 0; }
};

// A PUT of size bytes at buffer, which must stay valid and unchanged until
// the request is destroyed.
class RequestPutFromExternalBuffer final : public RequestPut, private Http::InputStream {
public:
    RequestPutFromExternalBuffer(ConnectionContext* context, const void* buffer, std::uint64_t size,
                                 const std::string& path);
    // Back to the first byte, with no response.
    void Rewind();

private:
    Http::InputStream& GetInputStream() override { return *this; }
    std::uint64_t GetSize() override { return size_; }
    void Read(void* buffer, std::size_t length, std::size_t* read) override;
    void RestartBody() override { Rewind(); }

    const std::uint8_t* buffer_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
};

// Sets the protocol's metadata header of this name.
void SetMetadata(Request& request, const std::string& name, const std::string& value);
// Perform, then ThrowIfError.
void PerformAndCheck(Request& request, Common::ErrorLocation location);
// The HTTP error of the request's status: code 0x2800000 + status; the
// body as message when it is 1 to 8192 bytes long, else "HTTP status code:
// " and the status.
Common::Error MakeHttpError(const Request& request, Common::ErrorLocation location);
// "Korvane S3 client, 1.0.1": the maker's name from the message catalogue,
// then the client and its version.
std::string GetUserAgent();

namespace internal {
// For tests: what the 503 pause calls instead of sleeping (null: sleep).
using RetryPause = void (*)(std::uint32_t milliseconds);
void SetRetryPauseForTesting(RetryPause pause);
}  // namespace internal

}  // namespace Storage
}  // namespace Network

#endif
