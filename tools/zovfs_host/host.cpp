/*
 * Runs each library call and turns its completion into a status. Host::Run records the call in a
 * deque, starts it with HostCall::Done as the callback, waits within the bound and prints the
 * status line. HostCall::Done counts completions through the call's Completion and ends the
 * process on a second one, and Run ends it when none arrives in time. Mount and Unmount are Run
 * calls over the host's own parameter and mount records.
 */
#include "tools/zovfs_host/host.h"

#include <cstdlib>

namespace ZovHost {

void Stop() {
    // std::_Exit runs no exit handlers and does not flush stdio, so buffered lines are flushed
    // first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}

const char* StatusName(int status) {
    switch (status) {
        case ZOVFS_STATUS_OK: return "ok";
        case ZOVFS_STATUS_INVALID_HANDLE: return "invalid handle";
        case ZOVFS_STATUS_NOT_FOUND: return "not found";
        case ZOVFS_STATUS_BUSY: return "busy";
        case ZOVFS_STATUS_HANDLES_OPEN: return "handles open";
        case ZOVFS_STATUS_QUEUE_FULL: return "queue full";
        case ZOVFS_STATUS_NOT_READABLE: return "not open for reading";
        case ZOVFS_STATUS_PATH_IN_USE: return "path in use";
        case ZOVFS_STATUS_BUFFER_TOO_SMALL: return "buffer too small";
        case ZOVFS_STATUS_LISTING_ENDED: return "listing ended";
        case ZOVFS_STATUS_EXISTS: return "already exists";
        case ZOVFS_STATUS_NOT_SUPPORTED: return "not supported";
        // Unknown codes give nullptr, and Run then prints only the number.
        default: return nullptr;
    }
}

void HostCall::Done(void* ctx, int status) {
    auto* call = static_cast<HostCall*>(ctx);
    // The count is raised under the Completion's lock before it is read, so of two racing
    // completions the later one always sees a count above one.
    Completion::Done(&call->completion, status);
    if (call->completion.calls() > 1) {
        std::fprintf(stderr, "%s: a second completion (status 0x%x); stopping\n", call->what.c_str(),
                     static_cast<unsigned>(status));
        Stop();
    }
}

int Host::Run(const std::string& what, const Start& start, bool quiet) {
    // A deque keeps earlier elements in place as new ones are added, so the ctx handed to the
    // library for any past call stays valid.
    calls_.emplace_back(what);
    HostCall& call = calls_.back();
    start(HostCall::Done, &call);
    if (!call.completion.Wait(bound_)) {
        std::fprintf(stderr, "%s: no completion within %lld ms; stopping\n", what.c_str(),
                     static_cast<long long>(bound_.count()));
        Stop();
    }
    // A completion on the calling thread is recorded as a failed check, but the call's status is
    // still used.
    if (call.completion.on_caller_thread()) {
        std::fprintf(stderr, "%s: completion on the calling thread\n", what.c_str());
        ok_ = false;
    }
    const int status = call.completion.status();
    // Quiet calls print only failures; a zero or unknown status shows just the number.
    if (!quiet || status != 0) {
        const char* name = StatusName(status);
        if (name != nullptr && status != 0) {
            std::fprintf(out_, "%-28s status 0x%x (%s)\n", what.c_str(), static_cast<unsigned>(status), name);
        } else {
            std::fprintf(out_, "%-28s status 0x%x\n", what.c_str(), static_cast<unsigned>(status));
        }
    }
    return status;
}

int Host::Mount(const char* config) {
    params_.config_path = config;
    return Run("mount", [&](zovfs_done_fn done, void* ctx) { mount_(&params_, &record_, done, ctx); });
}

int Host::Unmount() {
    return Run("unmount", [&](zovfs_done_fn done, void* ctx) { umount_(&record_, done, ctx); });
}

void Host::Expect(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "failed: %s\n", what);
        ok_ = false;
    }
}

}  // namespace ZovHost
