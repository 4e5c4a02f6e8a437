#ifndef CORE_NETWORK_STORAGE_COMMON_REST_SEQUENTIAL_RESPONSE_H
#define CORE_NETWORK_STORAGE_COMMON_REST_SEQUENTIAL_RESPONSE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/common/error.h"
#include "core/common/recursive_mutex.h"
#include "core/common/semaphore.h"
#include "core/network/storage/common/rest/response_receiver.h"

namespace Network {
namespace Storage {

// Hands a body over, piece by piece, from the producer (the transfer's
// write handler, then Finish) to one consumer on another thread
// (AppendBuffer). The content length counts the bytes handed to the
// consumer. The producer and the consumer may run at the same time; each
// side is used by one thread.
class SequentialResponse : public ResponseReceiver {
public:
    // expected: the bytes the consumer will take in all.
    explicit SequentialResponse(std::uint64_t expected);

    // Nothing: pieces are queued as they come.
    void Reserve(std::uint64_t size) override;
    // Queues a copy of the bytes as one piece and wakes the consumer.
    void Write(const void* data, std::size_t length, std::size_t* written) override;
    // The consumer takes the bytes; nothing stays here to read.
    const std::uint8_t* GetData() const override;
    std::uint64_t GetSize() const override;
    // Changes nothing; answers the content length. Any thread may ask while
    // the consumer takes bytes.
    std::uint64_t FixContentLength() override;
    // Queues a piece of n zero bytes.
    void LeaveSpace(std::uint64_t n) override;
    // The bytes queued in all. A rollback succeeds only when nothing came
    // after the mark: queued bytes may already be the consumer's.
    std::uint64_t Received() const override;
    bool RollBack(std::uint64_t mark) override;

    // Consumer: copies the next n bytes of the body to destination, waiting
    // for them without a time limit. Returns early, with fewer bytes (see
    // the content length), when the response is done and its pieces are
    // used up, when the expected size is reached, or when more than the
    // expected size would be taken; the last stores Common::Error
    // FileErrorCode::Corrupted as the final error.
    void AppendBuffer(std::uint8_t* destination, std::uint64_t n);

    // Producer: the transfer has ended with error (success included); wakes
    // the consumer. A failure already stored stays. Pieces that come later
    // are still queued.
    void Finish(const Common::Error& error);
    Common::Error GetError();
    bool IsDone();
    // The bytes the consumer will take in all.
    std::uint64_t GetExpected() const { return expected_; }

private:
    Common::Semaphore ready_;  // one count per queued piece, plus the end's
    mutable Common::RecursiveMutex mutex_;
    const std::uint64_t expected_;
    // Guarded by mutex_: the pieces, how much of the first one is taken,
    // the final error and the end, and the base's content length.
    std::deque<std::vector<std::uint8_t>> pieces_;
    std::size_t front_taken_ = 0;
    std::uint64_t received_ = 0;
    Common::Error final_error_;
    bool done_ = false;
};

}  // namespace Storage
}  // namespace Network

#endif
