/*
 * Passes a ranged GET's body to the target only when the answer really is the requested range, and
 * otherwise keeps the body's start as the error message while telling the client that every byte
 * was taken. The target gets its status just before each write.
 */
#include "core/network/storage/common/rest/range_receiver.h"

#include <algorithm>
#include <utility>

namespace Network {
namespace Storage {

namespace {

constexpr std::uint64_t kPartialContent = 206;
// One byte more than an error message may hold tells that the body was
// longer.
constexpr std::size_t kKeptBody = 8193;

}  // namespace

RangeReceiver::RangeReceiver(std::shared_ptr<ResponseReceiver> target, std::uint64_t first)
    : target_(std::move(target)), first_(first) {}

// A 206 is always the range. Any other 2xx counts only when the range starts at byte 0. For
// example, first_ = 100 with a 200 means the server ignored the range and the body starts 100
// bytes early.
bool RangeReceiver::IsRange() const {
    const std::uint64_t status = GetStatus();
    if (status == kPartialContent) return true;
    return first_ == 0 && status >= 200 && status < 300;
}

void RangeReceiver::Reserve(std::uint64_t size) {
    if (IsRange()) target_->Reserve(size);
}

void RangeReceiver::Write(const void* data, std::size_t length, std::size_t* written) {
    if (RefusesBody()) return;
    if (!IsRange()) {
        if (dropped_.size() < kKeptBody) {
            // The min keeps at most kKeptBody bytes over all writes, so a later write appends only
            // what fits.
            dropped_.append(static_cast<const char*>(data), std::min(length, kKeptBody - dropped_.size()));
        }
        *written = length;
        return;
    }
    target_->SetStatus(GetStatus());
    target_->Write(data, length, written);
}

}  // namespace Storage
}  // namespace Network
