#ifndef TESTS_CORE_COMMON_SYNC_TEST_SUPPORT_H
#define TESTS_CORE_COMMON_SYNC_TEST_SUPPORT_H

#include <atomic>
#include <chrono>
#include <thread>

namespace Common {
namespace Testing {

// Polls until the condition holds or the bound passes; answers whether it
// held. Every wait in these tests is bounded.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace Testing
}  // namespace Common

#endif
