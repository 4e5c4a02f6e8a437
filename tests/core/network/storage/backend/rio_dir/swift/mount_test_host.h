#ifndef TESTS_CORE_NETWORK_STORAGE_BACKEND_RIO_DIR_SWIFT_MOUNT_TEST_HOST_H
#define TESTS_CORE_NETWORK_STORAGE_BACKEND_RIO_DIR_SWIFT_MOUNT_TEST_HOST_H

// What the tests that mount a store share, whether they reach the entry
// points through dlopen or link them in: calls whose completions are awaited
// with a bound and counted, the process's thread count, and the small texts
// of a configuration file. A call whose completion does not come within the
// bound ends the process at once: the library still holds pointers into that
// call's records, so the test may not unwind past them.

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "tools/zovfs_host/completion.h"
#include "zovfs.h"

namespace ZovMountTesting {

// How long one call may take before the test gives up on it.
constexpr std::chrono::milliseconds kCompletionBound{60000};

// Starts calls and waits for them. Every completion object lives as long as
// the host, so a late second completion still lands in it and is counted.
class Host {
public:
    using Start = std::function<void(zovfs_done_fn, void*)>;

    // Starts a call without waiting for it.
    ZovHost::Completion& Begin(const std::string& what, const Start& start) {
        completions_.emplace_back();
        names_.push_back(what);
        ZovHost::Completion& completion = completions_.back();
        start(ZovHost::Completion::Done, &completion);
        return completion;
    }

    // Waits for a call started with Begin; its status.
    int Finish(const std::string& what, ZovHost::Completion& completion) {
        if (!completion.Wait(kCompletionBound)) {
            std::fprintf(stderr, "%s: no completion within %lld ms; stopping the test process\n", what.c_str(),
                         static_cast<long long>(kCompletionBound.count()));
            std::fflush(stderr);
            std::fflush(stdout);
            std::_Exit(1);
        }
        EXPECT_FALSE(completion.on_caller_thread()) << what << ": completion on the calling thread";
        return completion.status();
    }

    int Call(const std::string& what, const Start& start) { return Finish(what, Begin(what, start)); }

    // Every call so far completed exactly once. Meaningful once nothing can
    // complete any more (after the unmount of every mount the calls used).
    void ExpectEachCompletedOnce() const {
        for (std::size_t i = 0; i < completions_.size(); ++i) {
            EXPECT_EQ(completions_[i].calls(), 1) << names_[i];
        }
    }

private:
    std::deque<ZovHost::Completion> completions_;
    std::deque<std::string> names_;
};

// The number of threads of this process.
inline int ThreadCount() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(tasks);
    return count;
}

// The thread count to compare with after the unmounts. A thread is started
// and joined first: ThreadSanitizer starts a background thread of its own
// with the process's first thread, which must not be counted as one the
// library left behind.
inline int BaselineThreadCount() {
    std::thread([] {}).join();
    return ThreadCount();
}

// Polls until the predicate holds or the bound passes; the last count.
inline int AwaitThreadCount(const std::function<bool(int)>& wanted,
                            std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    int count = ThreadCount();
    while (!wanted(count) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        count = ThreadCount();
    }
    return count;
}

// A name no other run uses: the prefix and 16 random hexadecimal digits.
inline std::string RandomName(const std::string& prefix) {
    static std::mt19937_64 random(std::random_device{}() ^ static_cast<std::uint64_t>(getpid()));
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random()));
    return prefix + digits;
}

// A value written into a configuration file's element text.
inline std::string XmlText(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

}  // namespace ZovMountTesting

#endif
