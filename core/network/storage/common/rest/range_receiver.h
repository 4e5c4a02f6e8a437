#ifndef CORE_NETWORK_STORAGE_COMMON_REST_RANGE_RECEIVER_H
#define CORE_NETWORK_STORAGE_COMMON_REST_RANGE_RECEIVER_H

#include <cstdint>
#include <memory>
#include <string>

#include "core/network/storage/common/rest/response_receiver.h"

namespace Network {
namespace Storage {

// The receiver of one ranged GET that starts first bytes into an object.
// Only the body of the range itself reaches the target: a 206 (Partial
// Content) answer, or any success when the range starts at the object's
// first byte. Other bodies are taken and dropped (an error page, or an
// answer that ignored the range and so starts at the wrong byte), so that
// no reader ever sees them as data; a 404 body is refused, as every
// receiver refuses it.
class RangeReceiver final : public ResponseReceiver {
public:
    RangeReceiver(std::shared_ptr<ResponseReceiver> target, std::uint64_t first);

    void Reserve(std::uint64_t size) override;
    void Write(const void* data, std::size_t length, std::size_t* written) override;
    const std::uint8_t* GetData() const override { return target_->GetData(); }
    // The dropped body (its first 8193 bytes), for the message of an HTTP
    // error: the target's bytes are data, not the answer's.
    std::string GetBody() const override { return dropped_; }
    std::uint64_t GetSize() const override { return target_->GetSize(); }
    std::uint64_t FixContentLength() override { return target_->FixContentLength(); }
    void LeaveSpace(std::uint64_t n) override { target_->LeaveSpace(n); }
    std::uint64_t Received() const override { return target_->Received(); }
    bool RollBack(std::uint64_t mark) override { return target_->RollBack(mark); }

private:
    bool IsRange() const;

    std::shared_ptr<ResponseReceiver> target_;
    std::uint64_t first_;
    std::string dropped_;
};

}  // namespace Storage
}  // namespace Network

#endif
