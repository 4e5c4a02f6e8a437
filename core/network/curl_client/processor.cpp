/*
 * Runs one HTTP transfer on a pooled libcurl easy handle. Perform sets the method, common, header,
 * authentication and TLS options in that order, runs curl_easy_perform under a TraceHook, then
 * hands the response status to the Request. libcurl calls back through the three extern "C"
 * handlers, which cast their user pointer back to the Processor and forward to OnWrite, OnRead and
 * OnHeader. Those write response bytes to the request's output stream, read the PUT or POST body
 * from the given input stream, and pass response headers to the request. A callback's exception is
 * stored and rethrown by Perform, ahead of libcurl's own result, and a process-wide atomic
 * low-speed override is read by every processor.
 */
#include "core/network/curl_client/processor.h"

#include <curl/curl.h>

#include <atomic>
#include <cstring>
#include <new>
#include <utility>

#include "core/common/error.h"
#include "core/common/text_conversion.h"
#include "core/network/curl_client/trace_hook.h"
#include "core/network/http/connection_parameters.h"
#include "core/network/http/request.h"
#include "core/network/http/streams.h"

namespace {

using Network::Http::Curl::Processor;

constexpr char kSource[] = "core/network/curl_client/processor";
// Every transport error this file throws carries this one location, including those raised while
// options are set before the transfer runs.
constexpr Common::ErrorLocation kPerformSite = Common::MakeErrorLocation(kSource, "Perform", 169);

// The low-speed limit tests put in place of the connection's (0 seconds:
// the connection's own).
std::atomic<std::uint64_t> g_low_speed_override{0};

// Nothing but HTTP and HTTPS, whatever scheme the endpoint text names.
constexpr char kAllowedProtocols[] = "http,https";

// The error code is HttpTransportErrorCode::Base combined by bitwise OR with libcurl's numeric
// result.
[[noreturn]] void ThrowTransportError(CURLcode result, const char* message) {
    Common::Error(Common::HttpTransportErrorCode::Base | static_cast<Common::ErrorCode>(result),
                  message, kPerformSite)
        .Throw();
}

// Used for option setting, where only libcurl's generic text for the code is available; the
// transfer itself reports through the richer error buffer instead.
void Check(CURLcode result) {
    if (result != CURLE_OK) ThrowTransportError(result, curl_easy_strerror(result));
}

// The bytes stripped from both ends of a response header value, the line's CR LF included.
bool IsTrimmed(char byte) { return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n'; }

// A header line must stay one line: a line break inside a name or value
// would add headers of its own, a NUL would cut the line, and a colon in
// a name would move the value.
bool IsSafeHeader(const std::string& name, const std::string& value) {
    // The search sets are built with explicit lengths so that they hold the NUL; a plain string
    // literal would end before it.
    if (name.empty() || name.find_first_of(std::string("\r\n:\0", 4)) != std::string::npos) {
        return false;
    }
    return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

extern "C" {

// libcurl gives item size and count, and their product is the byte count; the answer must equal
// that count for the transfer to go on.
static size_t ZovCurlWriteHandler(char* data, size_t size, size_t count, void* processor) {
    return static_cast<Processor*>(processor)->OnWrite(data, size * count);
}

static size_t ZovCurlReadHandler(char* buffer, size_t size, size_t count, void* processor) {
    return static_cast<Processor*>(processor)->OnRead(buffer, size * count);
}

static size_t ZovCurlHeaderHandler(char* data, size_t size, size_t count, void* processor) {
    return static_cast<Processor*>(processor)->OnHeader(data, size * count);
}

}  // extern "C"

namespace Network {
namespace Http {
namespace Curl {

// Only stores its arguments; no option touches the handle until Perform.
Processor::Processor(std::shared_ptr<void> handle, Request& request,
                     const ConnectionParameters& connection, const TlsParameters* tls,
                     std::string url)
    : handle_(std::move(handle)),
      request_(request),
      connection_(connection),
      tls_(tls),
      url_(std::move(url)) {}

// The header list is kept here because CURLOPT_HTTPHEADER holds the pointer for the whole transfer
// rather than a copy.
Processor::~Processor() {
    if (header_list_ != nullptr) curl_slist_free_all(header_list_);
}

void Processor::Perform(Method method, InputStream* body) {
    CURL* easy = static_cast<CURL*>(handle_.get());
    SetMethodOptions(method, body);
    SetCommonOptions();
    SetHeaderList();
    SetAuthentication();
    SetTlsOptions();

    CURLcode result;
    // Value-initialised, so it reads as an empty message if libcurl writes nothing into it.
    std::unique_ptr<char[]> error_text(new char[CURL_ERROR_SIZE]());
    {
        // The trace hook's scope covers exactly the transfer.
        const TraceHook trace(easy, request_.BodiesAreSecret());
        Check(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text.get()));
        result = curl_easy_perform(easy);
        // Detached before error_text is freed, so the handle keeps no pointer into released memory
        // once it goes back to the pool.
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    }
    // Checked first because a callback's abort also makes the result fail, and the stored
    // exception says more than libcurl's code.
    if (callback_failure_) std::rethrow_exception(callback_failure_);
    if (result != CURLE_OK) ThrowTransportError(result, error_text.get());
    // Reached only on a successful transfer.
    ReportStatus();
}

// body must be non-null for kPut and kPost, since its size is read at once; the other methods
// ignore it.
void Processor::SetMethodOptions(Method method, InputStream* body) {
    CURL* easy = static_cast<CURL*>(handle_.get());
    switch (method) {
        case Method::kHead:
            Check(curl_easy_setopt(easy, CURLOPT_NOBODY, 1L));
            Check(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "HEAD"));
            break;
        case Method::kGet:
            Check(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
            break;
        case Method::kPut:
        case Method::kPost: {
            body_ = body;
            // The size becomes Content-Length through INFILESIZE_LARGE for PUT and
            // POSTFIELDSIZE_LARGE for POST.
            const curl_off_t size = static_cast<curl_off_t>(body_->GetSize());
            if (method == Method::kPut) {
                Check(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT"));
            } else {
                Check(curl_easy_setopt(easy, CURLOPT_POST, 1L));
            }
            Check(curl_easy_setopt(easy, CURLOPT_READDATA, static_cast<void*>(this)));
            Check(curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, size));
            Check(curl_easy_setopt(easy, CURLOPT_READFUNCTION, &ZovCurlReadHandler));
            if (method == Method::kPut) {
                Check(curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L));
            } else {
                // Without it libcurl sends a streamed POST body chunked.
                Check(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, size));
            }
            break;
        }
        case Method::kDelete:
            Check(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE"));
            // A DELETE response's body is not read.
            Check(curl_easy_setopt(easy, CURLOPT_NOBODY, 1L));
            break;
    }
}

void Processor::SetCommonOptions() {
    CURL* easy = static_cast<CURL*>(handle_.get());
    // Whatever the record's redirect limit says: a redirect would take the
    // credentials in the request headers to the host it names.
    Check(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L));
    Check(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT,
                           static_cast<long>(connection_.connect_timeout_s)));
    // The override packs seconds into the high 32 bits and bytes per second into the low 32:
    // SetLowSpeedLimitForTesting(5, 100) stores 21474836580, which unpacks here to 5 and 100. A
    // stored 0 means no override, which is why zero seconds always stores 0.
    std::uint32_t low_speed_time_s = connection_.low_speed_time_s;
    std::uint32_t low_speed_limit = connection_.low_speed_limit;
    if (const std::uint64_t override_value = g_low_speed_override.load(std::memory_order_acquire)) {
        low_speed_time_s = static_cast<std::uint32_t>(override_value >> 32);
        low_speed_limit = static_cast<std::uint32_t>(override_value);
    }
    Check(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(low_speed_time_s)));
    Check(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(low_speed_limit)));
    Check(curl_easy_setopt(easy, CURLOPT_URL, url_.c_str()));
    // May be null; OnWrite then accepts and drops the body bytes.
    sink_ = request_.GetOutputStream();
    Check(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &ZovCurlWriteHandler));
    Check(curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void*>(this)));
    Check(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &ZovCurlHeaderHandler));
    Check(curl_easy_setopt(easy, CURLOPT_HEADERDATA, static_cast<void*>(this)));
    Check(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, kAllowedProtocols));
    // A pooled handle must not carry an open connection into the next
    // transfer.
    Check(curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L));
    // Many threads transfer at once; libcurl must not touch signals.
    Check(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
    // "a/../b" must reach the server as it stands and never address another
    // object or container.
    Check(curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L));
}

// Frees any list from an earlier call first. With no headers it returns before CURLOPT_HTTPHEADER
// is set, so libcurl sends only its own headers.
void Processor::SetHeaderList() {
    const Storage::HeaderMap& headers = request_.GetHeaders();
    if (header_list_ != nullptr) {
        curl_slist_free_all(header_list_);
        header_list_ = nullptr;
    }
    if (headers.empty()) return;
    std::string line;
    for (const auto& header : headers) {
        if (!IsSafeHeader(header.first, header.second)) {
            ThrowTransportError(CURLE_BAD_FUNCTION_ARGUMENT, "A header does not fit on one line.");
        }
        line = header.first;
        line += ": ";
        line += header.second;
        // curl_slist_append copies the text, so line can be reused on the next pass.
        curl_slist* longer = curl_slist_append(header_list_, line.c_str());
        // On failure the list built so far stays in header_list_ and the destructor frees it.
        if (longer == nullptr) throw std::bad_alloc();
        header_list_ = longer;
    }
    Check(curl_easy_setopt(static_cast<CURL*>(handle_.get()), CURLOPT_HTTPHEADER, header_list_));
}

void Processor::SetAuthentication() {
    // An empty user name sends no credentials at all, whatever the password holds.
    if (connection_.user.empty()) return;
    CURL* easy = static_cast<CURL*>(handle_.get());
    std::string user;
    std::string password;
    // The UTF-16 credentials go to libcurl as UTF-8; libcurl keeps its own copies of string
    // options, so these locals may end with the call.
    Common::Utf16ToUtf8(user, connection_.user.c_str());
    Common::Utf16ToUtf8(password, connection_.password.c_str());
    Check(curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC)));
    Check(curl_easy_setopt(easy, CURLOPT_USERNAME, user.c_str()));
    Check(curl_easy_setopt(easy, CURLOPT_PASSWORD, password.c_str()));
}

void Processor::SetTlsOptions() {
    // With no TLS parameters libcurl's verification defaults stay in force.
    if (tls_ == nullptr) return;
    CURL* easy = static_cast<CURL*>(handle_.get());
    Check(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, tls_->verify_peer != 0 ? 1L : 0L));
    // 2 is libcurl's value for checking the certificate's host name; 0 turns the check off.
    Check(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, tls_->verify_host != 0 ? 2L : 0L));
    if (tls_->certificate_path.empty()) return;
    const std::unique_ptr<char[]> path = Common::NarrowToBytes(tls_->certificate_path.c_str());
    // Any kind other than kClientCertificate treats the path as a CA bundle.
    const CURLoption option = tls_->kind != kClientCertificate ? CURLOPT_CAINFO : CURLOPT_SSLCERT;
    Check(curl_easy_setopt(easy, option, path.get()));
}

// Status stays 0 while libcurl knows no response code. OnHeader calls this at the first header
// line, and Perform calls it again after the transfer so the request ends with the last status
// libcurl holds.
void Processor::ReportStatus() {
    long status = 0;
    curl_easy_getinfo(static_cast<CURL*>(handle_.get()), CURLINFO_RESPONSE_CODE, &status);
    request_.SetStatus(status);
}

std::size_t Processor::OnWrite(const char* data, std::size_t length) noexcept {
    try {
        // With no sink the body is accepted and dropped.
        if (sink_ == nullptr) return length;
        std::size_t written = 0;
        sink_->Write(data, length, &written);
        // A count below length makes libcurl end the transfer with a write error.
        return written;
    } catch (...) {
        callback_failure_ = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
}

// Answering 0 tells libcurl the body has ended.
std::size_t Processor::OnRead(char* buffer, std::size_t length) noexcept {
    try {
        std::size_t read = 0;
        body_->Read(buffer, length, &read);
        return read;
    } catch (...) {
        callback_failure_ = std::current_exception();
        return CURL_READFUNC_ABORT;
    }
}

std::size_t Processor::OnHeader(const char* data, std::size_t length) noexcept {
    try {
        // The status of the first response is known before its body comes,
        // so that a sink can refuse the body of a 404.
        if (!status_read_) {
            status_read_ = true;
            ReportStatus();
        }
        // Lines without a colon, such as the status line and the blank line that ends the headers,
        // reach the request only through the status.
        const void* colon = std::memchr(data, ':', length);
        if (colon != nullptr) {
            const char* name_end = static_cast<const char*>(colon);
            const char* value_begin = name_end + 1;
            // The value is trimmed at both ends and the name not at all: "Content-Type:
            // text/xml\r\n" gives "Content-Type" and "text/xml".
            const char* value_end = data + length;
            while (value_begin < value_end && IsTrimmed(*value_begin)) ++value_begin;
            while (value_end > value_begin && IsTrimmed(value_end[-1])) --value_end;
            request_.OnResponseHeader(std::string(data, name_end),
                                      std::string(value_begin, value_end));
        }
        return length;
    } catch (...) {
        callback_failure_ = std::current_exception();
        // Any count but the line's length ends the transfer.
        return 0;
    }
}

namespace internal {

// Zero seconds stores 0 whatever bytes_per_second is, which restores each connection's own limit.
void SetLowSpeedLimitForTesting(std::uint32_t seconds, std::uint32_t bytes_per_second) {
    const std::uint64_t value =
        seconds == 0 ? 0 : (static_cast<std::uint64_t>(seconds) << 32) | bytes_per_second;
    g_low_speed_override.store(value, std::memory_order_release);
}

}  // namespace internal

}  // namespace Curl
}  // namespace Http
}  // namespace Network
