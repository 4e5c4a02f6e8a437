#ifndef CORE_NETWORK_CURL_CLIENT_PROCESSOR_H
#define CORE_NETWORK_CURL_CLIENT_PROCESSOR_H

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

struct curl_slist;

namespace Network {
namespace Http {

class InputStream;
class OutputStream;
class Request;
struct ConnectionParameters;
struct TlsParameters;

namespace Curl {

// The HTTP methods a transfer can use.
enum class Method { kHead, kGet, kPut, kPost, kDelete };

// One transfer on one borrowed easy handle; lives on the stack of the
// client's call. Not thread-safe.
class Processor {
public:
    // handle: borrowed from the pool; given back when the processor goes.
    // url: the transfer's full URL. The references must outlive the
    // processor.
    Processor(std::shared_ptr<void> handle, Request& request,
              const ConnectionParameters& connection, const TlsParameters* tls, std::string url);
    ~Processor();
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    // Sets every option, runs the transfer and hands the final status to the
    // request. body: the request body of kPut and kPost, else ignored.
    // Throws Common::Error (HttpTransportErrorCode::Base plus libcurl's
    // result) on a transport failure, and rethrows, once the transfer has
    // ended, what a callback into the request or a stream threw.
    void Perform(Method method, InputStream* body);

    // For libcurl's callbacks only. Each answers libcurl and never throws:
    // a callback's exception is kept and ends the transfer.
    std::size_t OnWrite(const char* data, std::size_t length) noexcept;
    std::size_t OnRead(char* buffer, std::size_t length) noexcept;
    std::size_t OnHeader(const char* data, std::size_t length) noexcept;

private:
    void SetMethodOptions(Method method, InputStream* body);
    void SetCommonOptions();
    void SetHeaderList();
    void SetAuthentication();
    void SetTlsOptions();
    void ReportStatus();

    std::shared_ptr<void> handle_;
    Request& request_;
    const ConnectionParameters& connection_;
    const TlsParameters* tls_;
    curl_slist* header_list_ = nullptr;
    bool status_read_ = false;
    std::string url_;
    OutputStream* sink_ = nullptr;
    InputStream* body_ = nullptr;
    // What a callback threw; rethrown after the transfer.
    std::exception_ptr callback_failure_;
};

namespace internal {
// For tests: every transfer from now on is aborted when slower than
// bytes_per_second for seconds; 0 seconds gives each connection its own
// limit back.
void SetLowSpeedLimitForTesting(std::uint32_t seconds, std::uint32_t bytes_per_second);
}  // namespace internal

}  // namespace Curl
}  // namespace Http
}  // namespace Network

#endif
