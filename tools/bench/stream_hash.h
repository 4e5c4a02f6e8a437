#ifndef TOOLS_BENCH_STREAM_HASH_H
#define TOOLS_BENCH_STREAM_HASH_H

// A fast 64-bit hash of a byte stream fed in pieces of any size, to tell
// whether the bytes read back are the bytes written. Four independent lanes
// of multiply-rotate rounds over 32-byte blocks (several GB/s, so that it
// costs little beside a transfer); not a cryptographic hash.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Bench {

class StreamHash {
public:
    void Update(const std::uint8_t* data, std::size_t length) {
        total_ += length;
        if (held_ != 0) {
            const std::size_t n = length < kBlock - held_ ? length : kBlock - held_;
            std::memcpy(tail_ + held_, data, n);
            held_ += n;
            data += n;
            length -= n;
            if (held_ < kBlock) return;
            Block(tail_);
            held_ = 0;
        }
        for (; length >= kBlock; data += kBlock, length -= kBlock) Block(data);
        std::memcpy(tail_, data, length);
        held_ = length;
    }

    std::uint64_t Final() const {
        std::uint64_t hash = Rotate(lanes_[0], 1) + Rotate(lanes_[1], 7) + Rotate(lanes_[2], 12) +
                             Rotate(lanes_[3], 18);
        for (std::size_t i = 0; i < held_; ++i) hash = (hash ^ tail_[i]) * kPrime1 + kPrime3;
        hash ^= total_;
        hash ^= hash >> 33;
        hash *= kPrime2;
        hash ^= hash >> 29;
        hash *= kPrime3;
        hash ^= hash >> 32;
        return hash;
    }

    std::uint64_t Total() const { return total_; }

private:
    static constexpr std::size_t kBlock = 32;
    static constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
    static constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
    static constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;

    static std::uint64_t Rotate(std::uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }

    static std::uint64_t Round(std::uint64_t lane, std::uint64_t input) {
        return Rotate(lane + input * kPrime2, 31) * kPrime1;
    }

    void Block(const std::uint8_t* data) {
        std::uint64_t words[4];
        std::memcpy(words, data, sizeof(words));
        for (int i = 0; i < 4; ++i) lanes_[i] = Round(lanes_[i], words[i]);
    }

    std::uint64_t lanes_[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
    std::uint8_t tail_[kBlock] = {};
    std::size_t held_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace Bench

#endif
