/*
 * Tests random bytes drawn from a device path. A strong request fails, returning 0, when the
 * device is missing, cannot be read or ends early. A weak request then returns 1 and fills the
 * rest from a generator. Buffers start filled with kUntouched and carry a guard tail, so writes
 * beyond what was expected can be seen. Other tests cover reads that arrive in pieces, large
 * requests, repeated draws and threads that call at the same time.
 */
#include "core/common/random_bytes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/common/random_bytes_internal.h"

namespace Common {
namespace {

// A random byte equals this value one time in 256, so checks look at whole ranges, never single
// bytes.
constexpr std::uint8_t kUntouched = 0xA5;

// The range is half-open, [from, to), and an empty range counts as untouched.
bool AllUntouched(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       bytes.begin() + static_cast<std::ptrdiff_t>(to),
                       [](std::uint8_t b) { return b == kUntouched; });
}

// A scratch directory with a file of known contents, removed afterwards.
class RandomDeviceFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array, not a
        // literal.
        char pattern[] = "/tmp/zov_random_bytes_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        short_file_ = dir_ + "/short";
        // The bytes 1 to 4 let the tests check byte i as i + 1.
        WriteFile(short_file_, "\x01\x02\x03\x04", 4);
    }
    void TearDown() override {
        ::unlink(short_file_.c_str());
        ::rmdir(dir_.c_str());
    }
    static void WriteFile(const std::string& path, const char* data, std::size_t size) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, data, size), static_cast<ssize_t>(size));
        ::close(fd);
    }

    std::string dir_;
    std::string short_file_;
};

TEST_F(RandomDeviceFilesTest, FailureDependsOnStrength) {
    struct Case {
        const char* name;
        std::string path;
        std::uint32_t length;
        bool strong;
        std::int32_t expected;
        std::size_t device_bytes;  // bytes that must come from the file
        bool rest_filled;          // the remainder must have been written
    };
    const std::string missing = dir_ + "/missing";
    // A strong request with a missing device fails even when it asks for zero bytes, while a weak
    // one returns 1. When the data ends early on a strong request, the 4 bytes already read stay
    // in the buffer even though the call fails.
    const Case kCases[] = {
        {"missing device, strong", missing, 16, true, 0, 0, false},
        {"missing device, weak", missing, 16, false, 1, 0, true},
        {"missing device, strong, nothing asked", missing, 0, true, 0, 0, false},
        {"missing device, weak, nothing asked", missing, 0, false, 1, 0, false},
        {"read fails (a directory), strong", dir_, 16, true, 0, 0, false},
        {"read fails (a directory), weak", dir_, 16, false, 1, 0, true},
        {"enough data, strong", short_file_, 4, true, 1, 4, false},
        {"enough data, weak", short_file_, 3, false, 1, 3, false},
        {"data ends early, strong", short_file_, 64, true, 0, 4, false},
        {"data ends early, weak", short_file_, 64, false, 1, 4, true},
    };
    for (const Case& c : kCases) {
        constexpr std::size_t kGuard = 8;
        // The 8 guard bytes past the length must stay untouched, which catches any write beyond
        // the request.
        std::vector<std::uint8_t> buffer(c.length + kGuard, kUntouched);
        EXPECT_EQ(internal::GetRandomBytesFromDevice(c.path.c_str(), buffer.data(), c.length,
                                                     c.strong),
                  c.expected)
            << c.name;
        for (std::size_t i = 0; i < c.device_bytes; ++i) {
            EXPECT_EQ(buffer[i], i + 1) << c.name << ", byte " << i;
        }
        // Everything from here to the end of the guard must be untouched. For example, with "data
        // ends early, strong", bytes 4 through 71 must be untouched.
        const std::size_t written = c.rest_filled ? c.length : c.device_bytes;
        if (c.rest_filled) {
            // The generator gives kUntouched for one byte in 256; for the
            // whole rest it means nothing was written.
            EXPECT_FALSE(AllUntouched(buffer, c.device_bytes, written)) << c.name;
        }
        EXPECT_TRUE(AllUntouched(buffer, written, buffer.size())) << c.name;
    }
}

TEST(RandomBytesTest, ReadsUntilTheBufferIsFull) {
    // A pipe hands over what has been written so far, so the second half
    // arrives through a later read.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // Opening /proc/self/fd/N opens the pipe's read end by name, like any device path.
    const std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
    std::vector<std::uint8_t> expected(64);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<std::uint8_t>(i * 7);
    // Only 32 bytes are ready at first, so one read returns short. The call must read again to get
    // the other 32.
    ASSERT_EQ(::write(fds[1], expected.data(), 32), 32);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(::write(fds[1], expected.data() + 32, 32), 32);
        // The end of the data, so that the reader cannot wait for ever.
        ::close(fds[1]);
    });
    std::vector<std::uint8_t> buffer(expected.size(), kUntouched);
    EXPECT_EQ(internal::GetRandomBytesFromDevice(path.c_str(), buffer.data(),
                                                 static_cast<std::uint32_t>(buffer.size()), true),
              1);
    // The writer uses expected and fds by reference, so it must finish before they are compared or
    // closed.
    writer.join();
    EXPECT_EQ(buffer, expected);
    ::close(fds[0]);
}

TEST(RandomBytesTest, KernelDevicesFillTheBuffer) {
    for (const bool strong : {false, true}) {
        std::vector<std::uint8_t> first(64, kUntouched);
        std::vector<std::uint8_t> second(64, kUntouched);
        ASSERT_EQ(GetRandomBytes(first.data(), 64, strong), 1) << strong;
        ASSERT_EQ(GetRandomBytes(second.data(), 64, strong), 1) << strong;
        // Two separate draws of 64 bytes are taken to differ for both strengths.
        EXPECT_NE(first, second) << strong;
        EXPECT_FALSE(AllUntouched(first, 0, first.size())) << strong;
        // A zero-length request with a null buffer is taken to succeed.
        EXPECT_EQ(GetRandomBytes(nullptr, 0, strong), 1) << strong;
    }
}

TEST(RandomBytesTest, LargeRequestIsFilledToTheEnd) {
    std::vector<std::uint8_t> buffer(1 << 20, kUntouched);
    ASSERT_EQ(GetRandomBytes(buffer.data(), static_cast<std::uint32_t>(buffer.size()), false), 1);
    // Checking the last 64 bytes shows that a fill which stopped before the end of the 1 MiB
    // buffer would fail.
    EXPECT_FALSE(AllUntouched(buffer, buffer.size() - 64, buffer.size()));
}

TEST(RandomBytesTest, ConcurrentFirstUsersAllGetBytes) {
    constexpr int kThreads = 8;
    std::vector<std::vector<std::uint8_t>> buffers(kThreads, std::vector<std::uint8_t>(32));
    std::vector<std::int32_t> results(kThreads, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // Each thread writes only its own slot in results and buffers. Both vectors are sized
        // before the threads start, so no slot moves while they run. Even-numbered threads ask for
        // strong bytes and odd-numbered ones for weak bytes.
        threads.emplace_back([&, i] {
            results[i] = GetRandomBytes(buffers[i].data(), 32, i % 2 == 0);
        });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(results[i], 1) << i;
    for (int i = 1; i < kThreads; ++i) EXPECT_NE(buffers[i], buffers[0]) << i;
}

}  // namespace
}  // namespace Common
