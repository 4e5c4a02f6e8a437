#ifndef CORE_COMMON_RANDOM_BYTES_INTERNAL_H
#define CORE_COMMON_RANDOM_BYTES_INTERNAL_H

// The random-byte source with the device named by the caller, so that its
// failure paths can be driven with paths that are missing, short or slow.

#include <cstdint>

namespace Common {
namespace internal {

// GetRandomBytes with device_path opened for this call alone (read-only,
// close-on-exec) and closed before it returns.
std::int32_t GetRandomBytesFromDevice(const char* device_path, std::uint8_t* buffer,
                                      std::uint32_t length, bool strong);

}  // namespace internal
}  // namespace Common

#endif
