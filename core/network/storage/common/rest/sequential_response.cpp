/*
 * A producer thread queues body chunks as separate pieces, and a consumer thread drains them in
 * order into its own buffers. A semaphore counts the pieces and a recursive mutex guards the queue
 * and counters. Write and LeaveSpace push a piece and signal. AppendBuffer waits, then copies from
 * the front piece, tracking how much of it is taken. Finish records the outcome and adds one
 * signal, so a waiting consumer wakes when nothing more will come. The base's content length
 * becomes the consumer's progress, checked against the expected size to catch over-long bodies.
 */
#include "core/network/storage/common/rest/sequential_response.h"

#include <algorithm>
#include <cstring>

namespace Network {
namespace Storage {

namespace {

constexpr char kSource[] = "core/network/storage/common/rest/sequential_response";

const std::uint8_t kNoBytes[1] = {0};

}  // namespace

// The semaphore starts at zero, so the first AppendBuffer blocks until a piece or Finish arrives.
SequentialResponse::SequentialResponse(std::uint64_t expected) : ready_(0), expected_(expected) {}

void SequentialResponse::Reserve(std::uint64_t) {}

void SequentialResponse::Write(const void* data, std::size_t length, std::size_t* written) {
    if (RefusesBody()) return;
    const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
    Common::RecursiveMutexLocker hold(mutex_);
    pieces_.emplace_back(bytes, bytes + length);
    received_ += length;
    *written = length;
    ready_.Signal();
}

const std::uint8_t* SequentialResponse::GetData() const { return kNoBytes; }

std::uint64_t SequentialResponse::GetSize() const { return 0; }

std::uint64_t SequentialResponse::FixContentLength() {
    // The consumer moves the count under the mutex while the producer asks.
    Common::RecursiveMutexLocker hold(mutex_);
    return GetContentLength();
}

void SequentialResponse::LeaveSpace(std::uint64_t n) {
    Common::RecursiveMutexLocker hold(mutex_);
    pieces_.emplace_back(static_cast<std::size_t>(n), 0);
    received_ += n;
    ready_.Signal();
}

std::uint64_t SequentialResponse::Received() const {
    Common::RecursiveMutexLocker hold(mutex_);
    return received_;
}

bool SequentialResponse::RollBack(std::uint64_t mark) {
    Common::RecursiveMutexLocker hold(mutex_);
    // Queued bytes cannot be taken back, so the rollback holds only when nothing was queued after
    // the mark.
    return received_ == mark;
}

void SequentialResponse::AppendBuffer(std::uint8_t* destination, std::uint64_t n) {
    while (n > 0) {
        ready_.Wait();
        Common::RecursiveMutexLocker hold(mutex_);
        if (pieces_.empty()) {
            // The end's count goes back, so that every later call returns at
            // once; a count that carried nothing is simply used up.
            if (done_) ready_.Signal();
            return;
        }
        std::vector<std::uint8_t>& front = pieces_.front();
        const std::uint64_t available = front.size() - front_taken_;
        const std::uint64_t take = std::min(available, n);
        // Example: expected 100, 90 taken, n 15 and a 20-byte front piece give take 15; 105
        // exceeds 100, so nothing is copied and the error is stored. The signal restores the count
        // this pass used, since the piece stays queued.
        if (GetContentLength() + take > expected_) {
            final_error_ =
                Common::MakeFileError(Common::FileErrorCode::Corrupted,
                                      Common::MakeErrorLocation(kSource, "AppendBuffer", 54));
            ready_.Signal();
            return;
        }
        if (take > 0) {
            std::memcpy(destination, front.data() + front_taken_, static_cast<std::size_t>(take));
        }
        destination += take;
        SetContentLength(GetContentLength() + take);
        n -= take;
        // An empty piece, from a zero-length write, is popped here too, using up its count without
        // moving any bytes.
        if (take == available) {
            pieces_.pop_front();
            front_taken_ = 0;
        } else {
            front_taken_ += static_cast<std::size_t>(take);
            ready_.Signal();  // the piece still holds bytes
        }
        if (GetContentLength() == expected_) return;
    }
}

void SequentialResponse::Finish(const Common::Error& error) {
    Common::RecursiveMutexLocker hold(mutex_);
    // An over-read the consumer found stays: the first failure wins.
    if (final_error_.Succeeded()) final_error_ = error;
    done_ = true;
    ready_.Signal();
}

Common::Error SequentialResponse::GetError() {
    Common::RecursiveMutexLocker hold(mutex_);
    return final_error_;
}

bool SequentialResponse::IsDone() {
    Common::RecursiveMutexLocker hold(mutex_);
    return done_;
}

}  // namespace Storage
}  // namespace Network
