#ifndef TESTS_CORE_NETWORK_STORAGE_BACKEND_RIO_DIR_SWIFT_LIBRARY_MOUNT_H
#define TESTS_CORE_NETWORK_STORAGE_BACKEND_RIO_DIR_SWIFT_LIBRARY_MOUNT_H

// A host inside a test: the built shared object loaded with dlopen, its two
// exports, and calls whose completions are awaited with a bound and counted.
// A call whose completion does not come within the bound ends the process at
// once: the library still holds pointers into that call's records, so the
// test may not unwind past them.

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <thread>

#include "tools/zovfs_host/completion.h"
#include "zovfs.h"

namespace ZovE2E {

// How long one call may take before the test gives up on it.
constexpr std::chrono::milliseconds kCompletionBound{60000};

// The library, loaded once per process and never unloaded: its threads may
// still be returning to its pool when a test ends.
class Library {
public:
    static const Library& Get() {
        static const Library library;
        return library;
    }
    bool loaded() const { return mount != nullptr && umount != nullptr; }
    std::string error;
    zovfs_mount_fn mount = nullptr;
    zovfs_umount_fn umount = nullptr;

private:
    Library() {
        void* handle = dlopen(ZOV_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* text = dlerror();
            error = text != nullptr ? text : "dlopen failed";
            return;
        }
        mount = reinterpret_cast<zovfs_mount_fn>(dlsym(handle, "zovfs_mount"));
        umount = reinterpret_cast<zovfs_umount_fn>(dlsym(handle, "zovfs_umount"));
        if (!loaded()) error = "the library does not export zovfs_mount and zovfs_umount";
    }
};

// Starts calls and waits for them. Every completion object lives as long as
// the host, so a late second completion still lands in it and is counted.
class Host {
public:
    using Start = std::function<void(zovfs_done_fn, void*)>;

    int Call(const char* what, const Start& start) {
        completions_.emplace_back();
        names_.emplace_back(what);
        ZovHost::Completion& completion = completions_.back();
        start(ZovHost::Completion::Done, &completion);
        if (!completion.Wait(kCompletionBound)) {
            std::fprintf(stderr, "%s: no completion within %lld ms; stopping the test process\n", what,
                         static_cast<long long>(kCompletionBound.count()));
            std::fflush(stderr);
            std::fflush(stdout);
            std::_Exit(1);
        }
        EXPECT_FALSE(completion.on_caller_thread()) << what << ": completion on the calling thread";
        return completion.status();
    }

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

// One mount: its parameters stay alive until the mount completes, its record
// until the unmount does.
class Mount {
public:
    explicit Mount(Host& host) : host_(host) {}
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

    int Start(const std::string& config) {
        config_ = config;
        params_.config_path = config_.c_str();
        const int status = host_.Call("mount", [this](zovfs_done_fn done, void* ctx) {
            Library::Get().mount(&params_, &record_, done, ctx);
        });
        mounted_ = status == ZOVFS_STATUS_OK;
        return status;
    }

    int Stop() {
        const int status = host_.Call("unmount", [this](zovfs_done_fn done, void* ctx) {
            Library::Get().umount(&record_, done, ctx);
        });
        if (status == ZOVFS_STATUS_OK) mounted_ = false;
        return status;
    }

    bool mounted() const { return mounted_; }
    const zovfs_mount_t& record() const { return record_; }
    const zovfs_ops_t& ops() const { return *record_.ops; }
    void* handle() const { return record_.handle; }
    Host& host() const { return host_; }

private:
    Host& host_;
    std::string config_;
    zovfs_params_t params_{};
    zovfs_mount_t record_{};
    bool mounted_ = false;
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

}  // namespace ZovE2E

#endif
