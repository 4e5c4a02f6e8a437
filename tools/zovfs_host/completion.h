#ifndef TOOLS_ZOVFS_HOST_COMPLETION_H
#define TOOLS_ZOVFS_HOST_COMPLETION_H

// What a host needs to wait for the library's completions: each call's done
// must come exactly once, on a library thread, never on the calling thread.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ZovHost {

class Completion {
public:
    Completion() : caller_(std::this_thread::get_id()) {}
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;

    // The zovfs_done_fn to pass, with this object as ctx.
    static void Done(void* ctx, int status) {
        auto* completion = static_cast<Completion*>(ctx);
        std::lock_guard<std::mutex> hold(completion->mutex_);
        ++completion->calls_;
        completion->status_ = status;
        if (std::this_thread::get_id() == completion->caller_) completion->on_caller_thread_ = true;
        completion->arrived_.notify_all();
    }

    // True once done has been called, within the bound.
    bool Wait(std::chrono::milliseconds bound = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> hold(mutex_);
        return arrived_.wait_for(hold, bound, [this] { return calls_ > 0; });
    }

    int status() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return status_;
    }
    int calls() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return calls_;
    }
    bool on_caller_thread() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return on_caller_thread_;
    }
    // Exactly one call, not on the calling thread.
    bool WellBehaved() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return calls_ == 1 && !on_caller_thread_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::thread::id caller_;
    int calls_ = 0;
    int status_ = -1;
    bool on_caller_thread_ = false;
};

}  // namespace ZovHost

#endif
