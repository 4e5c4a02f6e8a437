#ifndef TOOLS_ZOVFS_HOST_HOST_H
#define TOOLS_ZOVFS_HOST_HOST_H

// The host side of one mount: starts each library call, waits for its one
// completion within the bound and prints the status.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <utility>

#include "tools/zovfs_host/completion.h"
#include "zovfs.h"

namespace ZovHost {

// Ends the process at once with status 1: the library may still write into
// the records of a call that broke the completion contract, so nothing may
// return from the frame that owns them.
[[noreturn]] void Stop();

// A short name for the status codes of zovfs.h, or nullptr.
const char* StatusName(int status);

// One call of the library: its name and its completion.
struct HostCall {
    explicit HostCall(std::string name) : what(std::move(name)) {}
    std::string what;
    Completion completion;

    // The done passed to the library, with the HostCall as ctx. Every
    // completion is counted as it arrives; a second one stops the process.
    static void Done(void* ctx, int status);
};

class Host {
public:
    using Start = std::function<void(zovfs_done_fn, void*)>;

    Host(zovfs_mount_fn mount, zovfs_umount_fn umount, std::chrono::milliseconds bound)
        : mount_(mount), umount_(umount), bound_(bound) {}

    // Where the host's own lines go: stdout, unless stdout carries file data.
    void set_out(std::FILE* out) { out_ = out; }
    std::FILE* out() const { return out_; }

    // Starts a call and waits for its completion; prints its status line.
    // When none comes within the bound the process ends here, without
    // unwinding the caller's records.
    int Run(const std::string& what, const Start& start) { return Run(what, start, false); }
    // The same, printing the status line only when the call failed (for the
    // many reads and appends of one transfer).
    int RunQuiet(const std::string& what, const Start& start) { return Run(what, start, true); }

    int Mount(const char* config);
    int Unmount();

    // Every check passed; completions are checked as they come.
    bool WellBehaved() const { return ok_; }
    void Expect(bool condition, const char* what);

    const zovfs_ops_t* ops() const { return record_.ops; }
    void* handle() const { return record_.handle; }
    std::uint64_t ops_size() const { return record_.ops_size; }

private:
    int Run(const std::string& what, const Start& start, bool quiet);

    zovfs_mount_fn mount_;
    zovfs_umount_fn umount_;
    zovfs_params_t params_{};
    zovfs_mount_t record_{};
    std::chrono::milliseconds bound_;
    // Kept to the end: a late second completion must still find its call.
    std::deque<HostCall> calls_;
    std::FILE* out_ = stdout;
    bool ok_ = true;
};

}  // namespace ZovHost

#endif
