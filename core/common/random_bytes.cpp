#include "core/common/random_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <type_traits>

#include "core/common/random_bytes_internal.h"

namespace Common {

namespace {

// The generator behind the fallback is the library's own, so that the
// host's rand() sequence is left alone. Seeded once, on first need.
std::uint8_t NextFallbackByte() {
    static std::mutex mutex;
    static std::mt19937 generator(static_cast<std::mt19937::result_type>(
        std::chrono::system_clock::now().time_since_epoch().count()));
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<std::uint8_t>(generator() & 0xFF);
}

int OpenDevice(const char* path) {
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Reads from fd until the buffer is full; on an open failure (fd < 0), a
// read error or the end of the data, strong requests give up with 0 and the
// others complete the buffer from the fallback generator. The end of the
// data counts as a failure: retrying it would never finish.
std::int32_t FillFromDevice(int fd, std::uint8_t* buffer, std::uint32_t length, bool strong) {
    if (fd < 0 && strong) return 0;
    std::uint32_t filled = 0;
    while (fd >= 0 && filled < length) {
        const ssize_t got = ::read(fd, buffer + filled, length - filled);
        if (got > 0) {
            filled += static_cast<std::uint32_t>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            if (strong) return 0;
            break;
        }
    }
    for (; filled < length; ++filled) buffer[filled] = NextFallbackByte();
    return 1;
}

// One of the two process-wide devices. It is never destroyed, so a call made
// during exit after the descriptor was closed still finds a valid record and
// reads from -1, which takes the failure path.
class SharedDevice {
public:
    explicit SharedDevice(const char* path) : fd_(OpenDevice(path)) {}

    int Descriptor() const { return fd_.load(std::memory_order_acquire); }

    void Close() {
        const int fd = fd_.exchange(-1, std::memory_order_acq_rel);
        if (fd >= 0) ::close(fd);
    }

private:
    std::atomic<int> fd_;
};
static_assert(std::is_trivially_destructible<SharedDevice>::value,
              "the devices must stay usable through static destruction");

SharedDevice& UrandomDevice() {
    static SharedDevice device("/dev/urandom");
    static const int close_at_exit = std::atexit([] { device.Close(); });
    static_cast<void>(close_at_exit);
    return device;
}

SharedDevice& RandomDevice() {
    static SharedDevice device("/dev/random");
    static const int close_at_exit = std::atexit([] { device.Close(); });
    static_cast<void>(close_at_exit);
    return device;
}

}  // namespace

std::int32_t GetRandomBytes(std::uint8_t* buffer, std::uint32_t length, bool strong) {
    SharedDevice& device = strong ? RandomDevice() : UrandomDevice();
    return FillFromDevice(device.Descriptor(), buffer, length, strong);
}

namespace internal {

std::int32_t GetRandomBytesFromDevice(const char* device_path, std::uint8_t* buffer,
                                      std::uint32_t length, bool strong) {
    const int fd = OpenDevice(device_path);
    const std::int32_t result = FillFromDevice(fd, buffer, length, strong);
    if (fd >= 0) ::close(fd);
    return result;
}

}  // namespace internal

}  // namespace Common
