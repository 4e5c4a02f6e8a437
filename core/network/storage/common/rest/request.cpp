/*
 * Runs one request against the object store: Perform loops over attempts, authorising and
 * executing each through the HTTP client. The client reports the status, headers and body back
 * through SetStatus, OnResponseHeader and the AttemptSink from GetOutputStream. When SetStatus
 * sees a status that will be retried, the sink diverts that attempt's body into its own buffer.
 * WillRetry then decides whether to go again, and the caller's receiver is rolled back to its
 * count before the first attempt. ThrowIfError and MakeHttpError turn the kept status, body and
 * transport error into Common::Error values. Retries are counted in retries_left_, which is
 * nonzero only while Perform runs.
 */
#include "core/network/storage/common/rest/request.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "core/common/message_catalogue.h"
#include "core/network/http/client.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/account_logic.h"
#include "core/network/storage/common/rest/response_receiver.h"
#include "core/network/storage/common/rest/traits.h"
#include "core/network/storage/common/rest/utility.h"

namespace Network {
namespace Storage {

namespace {

constexpr char kSource[] = "core/network/storage/common/rest/request";
// An answer body this long or shorter is the message of its HTTP error.
constexpr std::size_t kLongestBodyMessage = 8192;

// Atomic, so a test can swap the pause while requests run on other threads. Release in the setter
// pairs with acquire in PauseBeforeRetry.
std::atomic<internal::RetryPause> g_retry_pause{nullptr};

void PauseBeforeRetry(std::uint32_t milliseconds) {
    if (internal::RetryPause pause = g_retry_pause.load(std::memory_order_acquire)) {
        pause(milliseconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// These statuses are retried with no pause. 503 is left out here because WillRetry pauses before
// retrying it.
bool RetriedAtOnce(std::uint64_t status) {
    switch (status) {
        case 500: case 502: case 504: case 506: case 507: case 509:
            return true;
        default:
            return false;
    }
}

constexpr std::uint64_t kServiceUnavailable = 503;

bool Retried(std::uint64_t status) { return RetriedAtOnce(status) || status == kServiceUnavailable; }

// An empty string when the catalogue has no text for the key.
std::string FromCatalogue(Common::MessageKey key) {
    const char16_t* text = Common::GetMessageText(key);
    return text != nullptr ? ToUtf8(text) : std::string();
}

}  // namespace

// Where one attempt's body goes: the caller's receiver, or, for an answer
// that will be retried, a buffer of the request's own, so that a 5xx page
// never lands in front of the next attempt's body.
class Request::AttemptSink final : public Http::OutputStream {
public:
    // receiver may be null. Then bytes that are not diverted are reported as written and
    // discarded.
    explicit AttemptSink(ResponseReceiver* receiver) : receiver_(receiver) {}

    // Called at the start of every attempt. Without it, a success after a diverted 503 would still
    // go to the buffer instead of the receiver.
    void StartAttempt() {
        diverted_ = false;
        diverted_body_.clear();
        diverted_size_ = 0;
    }
    void Divert() { diverted_ = true; }
    bool diverted() const { return diverted_; }
    // Up to one byte more than a message may hold, and the full size.
    const std::string& diverted_body() const { return diverted_body_; }
    std::uint64_t diverted_size() const { return diverted_size_; }

    void Reserve(std::uint64_t size) override {
        if (!diverted_ && receiver_ != nullptr) receiver_->Reserve(size);
    }

    void Write(const void* data, std::size_t length, std::size_t* written) override {
        if (!diverted_) {
            if (receiver_ != nullptr) {
                receiver_->Write(data, length, written);
            } else {
                *written = length;
            }
            return;
        }
        // The inner min stops the subtraction from wrapping once the buffer is full. For example,
        // with 8000 bytes kept and length 500, keep = min(500, 8193 - 8000) = 193. After that keep
        // is 0, but diverted_size_ still counts every byte, so MakeHttpError can tell the body was
        // too long.
        const std::size_t keep =
            std::min(length, kLongestBodyMessage + 1 - std::min(diverted_body_.size(), kLongestBodyMessage + 1));
        diverted_body_.append(static_cast<const char*>(data), keep);
        diverted_size_ += length;
        *written = length;
    }

private:
    ResponseReceiver* receiver_;
    bool diverted_ = false;
    std::string diverted_body_;
    std::uint64_t diverted_size_ = 0;
};

// url_ is built from raw_url_ and sink_ from receiver_, which works only because both are declared
// earlier in the class. The sink holds a raw pointer that receiver_ keeps alive.
Request::Request(ConnectionContext* context, const char* method, const std::string& path,
                 std::shared_ptr<ResponseReceiver> receiver)
    : context_(context),
      method_(method),
      raw_url_(context->account_logic->GetUrl(path)),
      url_(PercentEncode(raw_url_)),
      receiver_(std::move(receiver)),
      sink_(std::make_unique<AttemptSink>(receiver_.get())) {
    SetHeader("User-Agent", GetUserAgent());
}

Request::~Request() = default;

void Request::SetHeader(const std::string& name, const std::string& value) { headers_[name] = value; }

void Request::SetQueryParameter(const std::string& name, const std::string& value) { query_[name] = value; }

// Stored lower-cased so lookups such as "content-length" match any spelling the server sends. The
// Reserve reaches the receiver only when the attempt is not diverted.
void Request::OnResponseHeader(const std::string& name, const std::string& value) {
    const std::string lower = ToLower(name);
    response_headers_.erase(lower);
    response_headers_[lower] = value;
    if (lower == "content-length") sink_->Reserve(ParseDecimal(value));
}

Http::OutputStream* Request::GetOutputStream() { return sink_.get(); }

// Called before any body byte, so the diversion decision is in place for the whole body. On the
// last attempt, or outside Perform, retries_left_ is 0, so the body goes to the receiver, where
// ThrowIfError can report it.
void Request::SetStatus(std::int64_t status) {
    status_ = static_cast<std::uint64_t>(status);
    if (receiver_ != nullptr) receiver_->SetStatus(status_);
    // Known before the body: the body of an answer that will be retried is
    // kept apart.
    if (retries_left_ > 0 && Retried(status_)) sink_->Divert();
}

void Request::ResetResponse() {
    response_headers_.clear();
    status_ = 0;
}

// A transport error is retried whatever the status. The 503 pause is 500 ms shifted by the retries
// left: with 3 left it is 4000 ms, with 1 left 1000 ms, so the pauses shrink as retries are used
// up.
bool Request::WillRetry(std::uint32_t retries_left) {
    if (retries_left == 0) return false;
    if (transport_error_.Failed() || RetriedAtOnce(status_)) return true;
    if (status_ == kServiceUnavailable) {
        PauseBeforeRetry(500u << retries_left);
        return true;
    }
    return false;
}

// PreparePerform runs once, before any attempt; for a PUT it sets Content-Length.
void Request::Perform() {
    PreparePerform();
    SetHeader("Accept", "");
    Http::Client& client = *context_->http_client;
    const std::string base = client.BuildUrl();
    const std::size_t scheme_end = base.find("://");
    const std::string host = scheme_end == std::string::npos ? base : base.substr(scheme_end + 3);

    bool first = true;
    for (const auto& parameter : query_) {
        // The first parameter opens the query with "?", or with "/?" when the URL is empty; later
        // ones join with "&". Only values are percent-encoded.
        url_ += first ? (url_.empty() ? "/?" : "?") : "&";
        url_ += parameter.first;
        url_ += '=';
        url_ += PercentEncode(parameter.second);
        first = false;
    }

    // The receiver's count before the first attempt. Every retry rolls back to this point, so a
    // retried attempt leaves nothing behind.
    const std::uint64_t mark = receiver_ != nullptr ? receiver_->Received() : 0;
    retries_left_ = context_->settings.request_retries;
    for (;;) {
        sink_->StartAttempt();
        try {
            // Every attempt is authorised anew: the token may have run out
            // meanwhile, and a failed renewal is a failed attempt.
            context_->account_logic->Authorize(*this, host);
            Execute(client);
        } catch (const Common::Error& error) {
            transport_error_ = error;
        }
        if (!WillRetry(retries_left_)) break;
        // Bytes of this attempt that a reader already took cannot be taken
        // back: the request ends with this attempt's outcome.
        if (receiver_ != nullptr && !receiver_->RollBack(mark)) break;
        // Order for the next attempt: spend a retry, clear the old status and headers so SetStatus
        // and WillRetry see only fresh values, clear the transport error, then rewind any request
        // body.
        --retries_left_;
        ResetResponse();
        transport_error_ = Common::Error();
        RestartBody();
    }
    // Keeps SetStatus from diverting when Perform is not running.
    retries_left_ = 0;
}

// The sink is still diverted only when retries ended because the receiver could not roll back. The
// body is then in the sink, not the receiver.
std::string Request::GetErrorBody() const {
    if (sink_->diverted()) return sink_->diverted_body();
    return receiver_ != nullptr ? receiver_->GetBody() : std::string();
}

std::uint64_t Request::GetErrorBodySize() const {
    if (sink_->diverted()) return sink_->diverted_size();
    return receiver_ != nullptr ? receiver_->GetBody().size() : 0;
}

// A transport error wins over any status. A status below 300, including 0 with no transport error,
// returns without throwing.
void Request::ThrowIfError(Common::ErrorLocation location) const {
    if (transport_error_.Failed()) transport_error_.Throw();
    if (status_ == 404 || status_ == 301) {
        Common::Error error = Common::MakeFileError(Common::FileErrorCode::NotFound,
                                                    Common::MakeErrorLocation(kSource, "ThrowIfError", 116));
        error.AttachCause(MakeHttpError(*this, location));
        error.Throw();
    }
    if (status_ == 409) {
        Common::Error error = Common::MakeFileError(Common::FileErrorCode::AccessDenied,
                                                    Common::MakeErrorLocation(kSource, "ThrowIfError", 120));
        error.AttachCause(MakeHttpError(*this, location));
        error.Throw();
    }
    if (status_ < 300) return;
    MakeHttpError(*this, location).Throw();
}

RequestHead::RequestHead(ConnectionContext* context, const std::string& path)
    : Request(context, "HEAD", path, std::make_shared<ResponseToSelfBufferReceiver>()) {}

void RequestHead::Execute(Http::Client& client) { client.Head(*this); }

RequestGet::RequestGet(ConnectionContext* context, const std::string& path,
                       std::shared_ptr<ResponseReceiver> receiver)
    : Request(context, "GET", path, std::move(receiver)) {}

void RequestGet::Execute(Http::Client& client) { client.Get(*this); }

RequestDelete::RequestDelete(ConnectionContext* context, const std::string& path)
    : Request(context, "DELETE", path, std::make_shared<ResponseToSelfBufferReceiver>()) {}

void RequestDelete::Execute(Http::Client& client) { client.Delete(*this); }

RequestPut::RequestPut(ConnectionContext* context, const std::string& path)
    : Request(context, "PUT", path, std::make_shared<ResponseToSelfBufferReceiver>()) {}

// Set once before the first attempt. A retry resends the same stream after RestartBody, so the
// length still holds.
void RequestPut::PreparePerform() { SetHeader("Content-Length", std::to_string(GetInputStream().GetSize())); }

void RequestPut::Execute(Http::Client& client) { client.Put(*this, GetInputStream()); }

RequestPutNoBody::RequestPutNoBody(ConnectionContext* context, const std::string& path)
    : RequestPut(context, path) {}

RequestPutFromExternalBuffer::RequestPutFromExternalBuffer(ConnectionContext* context, const void* buffer,
                                                           std::uint64_t size, const std::string& path)
    : RequestPut(context, path), buffer_(static_cast<const std::uint8_t*>(buffer)), size_(size) {}

// Also clears the response, so a rewound request carries no status or headers from an earlier
// send.
void RequestPutFromExternalBuffer::Rewind() {
    position_ = 0;
    ResetResponse();
}

// With size_ 10 and position_ 8, a read of 4096 gives count 2. The next read gives 0, which marks
// the end of the body. memcpy is skipped when count is 0.
void RequestPutFromExternalBuffer::Read(void* buffer, std::size_t length, std::size_t* read) {
    const std::uint64_t count = std::min<std::uint64_t>(length, size_ - position_);
    if (count != 0) std::memcpy(buffer, buffer_ + position_, count);
    position_ += count;
    *read = static_cast<std::size_t>(count);
}

void SetMetadata(Request& request, const std::string& name, const std::string& value) {
    // The header name is the traits' metadata prefix followed by name.
    request.SetHeader(std::string(request.GetContext()->traits->GetMetadataPrefix()) + name, value);
}

void PerformAndCheck(Request& request, Common::ErrorLocation location) {
    request.Perform();
    request.ThrowIfError(location);
}

Common::Error MakeHttpError(const Request& request, Common::ErrorLocation location) {
    const std::uint64_t status = request.GetStatus();
    const auto code = static_cast<Common::ErrorCode>(Common::HttpStatusErrorCode::Base | status);
    const std::uint64_t size = request.GetErrorBodySize();
    // The size is the whole body's, not what was kept. A 9000-byte body, even with only 8193 bytes
    // kept, gets "HTTP status code: " and the status instead of a cut-off message. An empty body
    // gets the same text.
    if (size != 0 && size <= kLongestBodyMessage) return Common::Error(code, request.GetErrorBody().c_str(), location);
    const std::string message = "HTTP status code: " + std::to_string(status);
    return Common::Error(code, message.c_str(), location);
}

std::string GetUserAgent() {
    // When the catalogue has no vendor name, the text starts with " S3 client".
    return FromCatalogue(Common::MessageKey::VendorName) + " S3 client, " + "1.0.1";
}

namespace internal {

void SetRetryPauseForTesting(RetryPause pause) { g_retry_pause.store(pause, std::memory_order_release); }

}  // namespace internal

}  // namespace Storage
}  // namespace Network
