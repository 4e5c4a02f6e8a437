#ifndef CORE_NETWORK_STORAGE_COMMON_REST_RESPONSE_RECEIVER_H
#define CORE_NETWORK_STORAGE_COMMON_REST_RESPONSE_RECEIVER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/network/http/streams.h"

namespace Network {
namespace Storage {

// The most that Reserve sets aside ahead of the bytes: an announced size
// is a hint (a HEAD answer announces the whole object and sends nothing).
constexpr std::uint64_t kMaxReserveAhead = 1024 * 1024;

// Where a response body goes. The request hands it the status as soon as
// the first header line arrives; a receiver takes nothing from a response
// whose status is 404, so that libcurl ends such a transfer with its write
// error. Held by std::shared_ptr, shared by the request and its caller.
// Used by one thread at a time unless a kind says otherwise.
class ResponseReceiver : public Http::OutputStream {
public:
    static constexpr std::uint64_t kNotFound = 404;

    void SetStatus(std::uint64_t status) { status_ = status; }
    std::uint64_t GetStatus() const { return status_; }
    // Each kind gives it its meaning; 0 at first.
    std::uint64_t GetContentLength() const { return content_length_; }
    void SetContentLength(std::uint64_t length) { content_length_ = length; }

    // The received bytes, GetSize() of them; never null.
    virtual const std::uint8_t* GetData() const = 0;
    // The whole received body; by default GetSize() bytes from GetData().
    virtual std::string GetBody() const;
    virtual std::uint64_t GetSize() const = 0;
    // Sets the content length from what was received and answers it.
    virtual std::uint64_t FixContentLength() = 0;
    // Adds n zero bytes as if they had been received (a range the store does
    // not hold).
    virtual void LeaveSpace(std::uint64_t n) = 0;

    // The bytes taken in all (zero bytes left as space included): a mark
    // to roll back to.
    virtual std::uint64_t Received() const = 0;
    // Drops what was taken after the mark, so that a retried request does
    // not deliver a failed attempt's bytes. False, changing nothing, when
    // those bytes cannot be taken back.
    virtual bool RollBack(std::uint64_t mark) = 0;

protected:
    bool RefusesBody() const { return status_ == kNotFound; }

private:
    std::uint64_t content_length_ = 0;
    std::uint64_t status_ = 0;
};

// Collects the body in a growable buffer of its own.
class ResponseToSelfBufferReceiver : public ResponseReceiver {
public:
    ResponseToSelfBufferReceiver() = default;

    // Sets aside room for size bytes, at most kMaxReserveAhead.
    void Reserve(std::uint64_t size) override;
    void Write(const void* data, std::size_t length, std::size_t* written) override;
    const std::uint8_t* GetData() const override;
    std::string GetBody() const override;
    std::uint64_t GetSize() const override;
    // The content length becomes the body's size.
    std::uint64_t FixContentLength() override;
    void LeaveSpace(std::uint64_t n) override;
    std::uint64_t Received() const override;
    bool RollBack(std::uint64_t mark) override;

private:
    std::vector<std::uint8_t> body_;
};

// Writes the body straight into a caller's buffer; bytes beyond its
// capacity go to an overflow of its own, which GetSize() leaves out and
// GetBody() includes.
class ResponseToExternalBufferReceiver : public ResponseReceiver {
public:
    // buffer: the caller's, capacity bytes; it must outlive the receiver.
    ResponseToExternalBufferReceiver(std::uint8_t* buffer, std::uint64_t capacity);

    // Sets aside overflow room for what exceeds the capacity, at most
    // kMaxReserveAhead.
    void Reserve(std::uint64_t size) override;
    void Write(const void* data, std::size_t length, std::size_t* written) override;
    const std::uint8_t* GetData() const override;
    // The buffer's bytes, then the overflow.
    std::string GetBody() const override;
    // The bytes in the buffer.
    std::uint64_t GetSize() const override;
    // The content length becomes the bytes in the buffer.
    std::uint64_t FixContentLength() override;
    // Throws Common::Error (CommonErrorCode::ConditionFailed) and writes
    // nothing when the buffer has less room than n.
    void LeaveSpace(std::uint64_t n) override;
    // The buffer's bytes and the overflow.
    std::uint64_t Received() const override;
    bool RollBack(std::uint64_t mark) override;

private:
    std::uint8_t* const buffer_;
    const std::uint64_t capacity_;
    std::uint64_t written_ = 0;
    std::vector<std::uint8_t> overflow_;
};

}  // namespace Storage
}  // namespace Network

#endif
