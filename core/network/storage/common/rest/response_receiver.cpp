/*
 * Two receivers keep a response body for later reading. One uses a vector it owns; the other uses
 * a caller's fixed buffer, with a vector taking whatever does not fit. The request calls Reserve
 * with an announced size, Write for each chunk and LeaveSpace for zero-filled gaps, and the caller
 * afterwards reads GetData with GetSize, or GetBody. Received and RollBack form a
 * mark-and-truncate pair around retried attempts. Both kinds share the base's 404 rule in Write
 * and the kNoBytes fallback for an empty body.
 */
#include "core/network/storage/common/rest/response_receiver.h"

#include <algorithm>
#include <cstring>

#include "core/common/error.h"

namespace Network {
namespace Storage {

namespace {

constexpr char kSource[] = "core/network/storage/common/rest/response_receiver";

// One readable byte, so GetData can answer a non-null pointer for an empty body; callers still
// read only GetSize() bytes, here zero.
const std::uint8_t kNoBytes[1] = {0};

}  // namespace

std::string ResponseReceiver::GetBody() const {
    return std::string(reinterpret_cast<const char*>(GetData()),
                       static_cast<std::size_t>(GetSize()));
}

void ResponseToSelfBufferReceiver::Reserve(std::uint64_t size) {
    // Capped: an announced 5 GiB reserves only 1 MiB, and the vector grows further only as bytes
    // really arrive.
    body_.reserve(static_cast<std::size_t>(std::min(size, kMaxReserveAhead)));
}

void ResponseToSelfBufferReceiver::Write(const void* data, std::size_t length,
                                         std::size_t* written) {
    // A 404 body is dropped before any copy.
    if (RefusesBody()) return;
    const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
    body_.insert(body_.end(), bytes, bytes + length);
    *written = length;
}

const std::uint8_t* ResponseToSelfBufferReceiver::GetData() const {
    return body_.empty() ? kNoBytes : body_.data();
}

std::string ResponseToSelfBufferReceiver::GetBody() const {
    return std::string(body_.begin(), body_.end());
}

std::uint64_t ResponseToSelfBufferReceiver::GetSize() const { return body_.size(); }

std::uint64_t ResponseToSelfBufferReceiver::FixContentLength() {
    SetContentLength(body_.size());
    return GetContentLength();
}

void ResponseToSelfBufferReceiver::LeaveSpace(std::uint64_t n) {
    body_.resize(body_.size() + static_cast<std::size_t>(n), 0);
}

std::uint64_t ResponseToSelfBufferReceiver::Received() const { return body_.size(); }

bool ResponseToSelfBufferReceiver::RollBack(std::uint64_t mark) {
    // A mark past the end cannot be reached by truncating, so nothing changes and false tells the
    // caller.
    if (mark > body_.size()) return false;
    body_.resize(static_cast<std::size_t>(mark));
    return true;
}

ResponseToExternalBufferReceiver::ResponseToExternalBufferReceiver(std::uint8_t* buffer,
                                                                   std::uint64_t capacity)
    : buffer_(buffer), capacity_(capacity) {}

void ResponseToExternalBufferReceiver::Reserve(std::uint64_t size) {
    // Only the part beyond the caller's buffer needs room of its own.
    if (size <= capacity_) return;
    overflow_.reserve(static_cast<std::size_t>(std::min(size - capacity_, kMaxReserveAhead)));
}

void ResponseToExternalBufferReceiver::Write(const void* data, std::size_t length,
                                             std::size_t* written) {
    if (RefusesBody()) return;
    const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
    // written_ never exceeds capacity_, so the subtraction cannot wrap. Example: capacity 10, 8
    // written, a 5-byte chunk gives fitting 2; the buffer fills and 3 bytes go to the overflow,
    // which only grows once the buffer is full.
    const std::size_t fitting =
        static_cast<std::size_t>(std::min<std::uint64_t>(capacity_ - written_, length));
    if (fitting > 0) {
        std::memcpy(buffer_ + written_, bytes, fitting);
        written_ += fitting;
    }
    overflow_.insert(overflow_.end(), bytes + fitting, bytes + length);
    *written = length;
}

const std::uint8_t* ResponseToExternalBufferReceiver::GetData() const {
    return buffer_ != nullptr ? buffer_ : kNoBytes;
}

std::string ResponseToExternalBufferReceiver::GetBody() const {
    std::string body(reinterpret_cast<const char*>(GetData()), static_cast<std::size_t>(written_));
    body.append(overflow_.begin(), overflow_.end());
    return body;
}

std::uint64_t ResponseToExternalBufferReceiver::GetSize() const { return written_; }

std::uint64_t ResponseToExternalBufferReceiver::FixContentLength() {
    SetContentLength(written_);
    return GetContentLength();
}

void ResponseToExternalBufferReceiver::LeaveSpace(std::uint64_t n) {
    // Gaps never go to the overflow: once the buffer is full, any nonzero n throws, which keeps
    // overflow bytes directly after the buffer's last byte.
    if (n > capacity_ - written_) {
        Common::Error(Common::CommonErrorCode::ConditionFailed,
                      Common::MakeErrorLocation(kSource, "LeaveSpace", 133))
            .Throw();
    }
    if (n == 0) return;
    std::memset(buffer_ + written_, 0, static_cast<std::size_t>(n));
    written_ += n;
}

std::uint64_t ResponseToExternalBufferReceiver::Received() const { return written_ + overflow_.size(); }

bool ResponseToExternalBufferReceiver::RollBack(std::uint64_t mark) {
    if (mark > Received()) return false;
    // A mark within the buffer drops the whole overflow, because overflow bytes always follow a
    // full buffer; otherwise only the overflow is cut. Example: capacity 10, 10 written, 3 in
    // overflow, mark 11 keeps 1 overflow byte.
    if (mark <= written_) {
        written_ = mark;
        overflow_.clear();
    } else {
        overflow_.resize(static_cast<std::size_t>(mark - written_));
    }
    return true;
}

}  // namespace Storage
}  // namespace Network
