#ifndef CORE_COMMON_RANDOM_BYTES_H
#define CORE_COMMON_RANDOM_BYTES_H

#include <cstdint>

namespace Common {

// Fills length bytes of buffer from the kernel: "/dev/random" when strong,
// else "/dev/urandom", each opened once per process on first use and shared
// by all threads. Answers 1 when the buffer is full. When the device cannot
// be opened or stops delivering, a strong request answers 0 (the buffer may
// be partly filled), while any other request fills the rest from a clock-
// seeded generator and still answers 1. A length of 0 answers as a request
// that needed no bytes. REQUIRES: buffer holds length bytes.
std::int32_t GetRandomBytes(std::uint8_t* buffer, std::uint32_t length, bool strong);

}  // namespace Common

#endif
