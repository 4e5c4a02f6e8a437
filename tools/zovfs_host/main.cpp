// A small host process: loads the library with dlopen, finds its two
// exports, mounts the store a configuration file names and drives
// operations through the operation table, checking that every completion
// comes exactly once, on a library thread, within a bounded wait.
//
//   zovfs_host [--expect-mount-status STATUS] [--completion-bound-ms MS]
//              LIBRARY CONFIG
//
// With --expect-mount-status the run succeeds when the mount ends with that
// status (and does nothing more). Otherwise the mount must succeed, and a
// short job runs in a fresh directory of the store: make a directory, create
// and append a file, sync, stat, read back, list, rename, remove, unmount.
//
// A call whose completion does not come within the bound (60 s unless
// given), or a second completion of any call, ends the process at once
// with status 1: the library still holds pointers into the records of that
// call, so nothing may return from the frame that owns them.

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "tools/zovfs_host/completion.h"
#include "zovfs.h"

namespace {

using ZovHost::Completion;

[[noreturn]] void Stop() {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}

// One call of the library: its name and its completion.
struct HostCall {
    explicit HostCall(const char* name) : what(name) {}
    const char* what;
    Completion completion;

    // The done passed to the library, with the HostCall as ctx. Every
    // completion is counted as it arrives; a second one stops the process.
    static void Done(void* ctx, int status) {
        auto* call = static_cast<HostCall*>(ctx);
        Completion::Done(&call->completion, status);
        if (call->completion.calls() > 1) {
            std::fprintf(stderr, "%s: a second completion (status 0x%x); stopping\n", call->what,
                         static_cast<unsigned>(status));
            Stop();
        }
    }
};

class Host {
public:
    Host(zovfs_mount_fn mount, zovfs_umount_fn umount, std::chrono::milliseconds bound)
        : mount_(mount), umount_(umount), bound_(bound) {}

    // Starts a call and waits for its completion. When none comes within the
    // bound the process ends here, without unwinding the caller's records.
    int Run(const char* what, const std::function<void(zovfs_done_fn, void*)>& start) {
        calls_.emplace_back(what);
        HostCall& call = calls_.back();
        start(HostCall::Done, &call);
        if (!call.completion.Wait(bound_)) {
            std::fprintf(stderr, "%s: no completion within %lld ms; stopping\n", what,
                         static_cast<long long>(bound_.count()));
            Stop();
        }
        if (call.completion.on_caller_thread()) {
            std::fprintf(stderr, "%s: completion on the calling thread\n", what);
            ok_ = false;
        }
        std::printf("%-28s status 0x%x\n", what, static_cast<unsigned>(call.completion.status()));
        return call.completion.status();
    }

    int Mount(const char* config) {
        params_.config_path = config;
        return Run("mount", [&](zovfs_done_fn done, void* ctx) { mount_(&params_, &record_, done, ctx); });
    }

    int Unmount() {
        return Run("unmount", [&](zovfs_done_fn done, void* ctx) { umount_(&record_, done, ctx); });
    }

    // Every check passed; completions are checked as they come.
    bool WellBehaved() const { return ok_; }

    void Expect(bool condition, const char* what) {
        if (!condition) {
            std::fprintf(stderr, "failed: %s\n", what);
            ok_ = false;
        }
    }

    const zovfs_ops_t* ops() const { return record_.ops; }
    void* handle() const { return record_.handle; }
    std::uint64_t ops_size() const { return record_.ops_size; }

private:
    zovfs_mount_fn mount_;
    zovfs_umount_fn umount_;
    zovfs_params_t params_{};
    zovfs_mount_t record_{};
    std::chrono::milliseconds bound_;
    std::deque<HostCall> calls_;
    bool ok_ = true;
};

// The job over a mounted store, in a directory of its own.
void RunJob(Host& host) {
    const zovfs_ops_t* ops = host.ops();
    void* m = host.handle();
    host.Expect(host.ops_size() == sizeof(zovfs_ops_t), "the table holds 23 entries");
    const std::string dir = "zovfs-host-" + std::to_string(getpid());
    const std::string file = dir + "/hello.txt";
    const std::string renamed = dir + "/renamed.txt";
    const std::string data = "hello from the host\n";

    host.Expect(host.Run("mkdir", [&](zovfs_done_fn d, void* c) { ops->mkdir(m, dir.c_str(), d, c); }) == 0,
                "mkdir");
    std::uint64_t fh = 0;
    const std::uint32_t create = ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE;
    host.Expect(host.Run("open (create)",
                         [&](zovfs_done_fn d, void* c) { ops->open(m, file.c_str(), create, &fh, d, c); }) == 0,
                "open");
    zovfs_append_status_t appended{};
    host.Expect(host.Run("append", [&](zovfs_done_fn d, void* c) {
        ops->append(m, fh, data.data(), data.size(), 0, &appended, d, c);
    }) == 0 && appended.written == data.size(), "append");
    host.Expect(host.Run("sync", [&](zovfs_done_fn d, void* c) { ops->sync(m, fh, d, c); }) == 0, "sync");
    zovfs_stat_t st{};
    host.Expect(host.Run("fstat", [&](zovfs_done_fn d, void* c) { ops->fstat(m, fh, &st, d, c); }) == 0 &&
                    st.size == data.size(),
                "fstat size");
    std::vector<char> buffer(data.size());
    std::uint64_t count = 0;
    host.Expect(host.Run("read", [&](zovfs_done_fn d, void* c) {
        ops->read(m, fh, buffer.data(), buffer.size(), 0, &count, d, c);
    }) == 0 && std::string(buffer.data(), count) == data, "read back");
    host.Expect(host.Run("close", [&](zovfs_done_fn d, void* c) { ops->close(m, fh, d, c); }) == 0, "close");

    std::uint64_t dh = 0;
    host.Expect(host.Run("opendir", [&](zovfs_done_fn d, void* c) { ops->opendir(m, dir.c_str(), &dh, d, c); }) == 0,
                "opendir");
    std::vector<unsigned char> listing(ZOVFS_READDIR_MIN_BUFFER);
    zovfs_readdir_status_t status{listing.data(), listing.size()};
    host.Expect(host.Run("readdir", [&](zovfs_done_fn d, void* c) { ops->readdir(m, dh, &status, d, c); }) == 0 &&
                    status.size == 11 + std::strlen("hello.txt") + 1 + 10,
                "one entry and the end record");
    host.Expect(host.Run("closedir", [&](zovfs_done_fn d, void* c) { ops->closedir(m, dh, d, c); }) == 0,
                "closedir");

    host.Expect(host.Run("rename", [&](zovfs_done_fn d, void* c) {
        ops->rename(m, file.c_str(), renamed.c_str(), d, c);
    }) == 0, "rename");
    host.Expect(host.Run("stat", [&](zovfs_done_fn d, void* c) { ops->stat(m, renamed.c_str(), &st, d, c); }) == 0 &&
                    st.size == data.size(),
                "stat after rename");
    host.Expect(host.Run("unlink", [&](zovfs_done_fn d, void* c) { ops->unlink(m, renamed.c_str(), d, c); }) == 0,
                "unlink");
    host.Expect(host.Run("rmdir", [&](zovfs_done_fn d, void* c) { ops->rmdir(m, dir.c_str(), d, c); }) == 0,
                "rmdir");
}

int Usage() {
    std::fprintf(stderr,
                 "usage: zovfs_host [--expect-mount-status STATUS] [--completion-bound-ms MS] "
                 "LIBRARY CONFIG\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool expect_status = false;
    long expected = 0;
    long bound_ms = 60000;
    int next = 1;
    while (argc - next > 2) {
        char* end = nullptr;
        if (std::strcmp(argv[next], "--expect-mount-status") == 0) {
            expect_status = true;
            expected = std::strtol(argv[next + 1], &end, 0);
        } else if (std::strcmp(argv[next], "--completion-bound-ms") == 0) {
            bound_ms = std::strtol(argv[next + 1], &end, 10);
            if (bound_ms <= 0) return Usage();
        } else {
            return Usage();
        }
        if (end == nullptr || *end != '\0') return Usage();
        next += 2;
    }
    if (argc - next != 2) return Usage();
    const char* library_path = argv[next];
    const char* config = argv[next + 1];

    void* library = dlopen(library_path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", library_path, dlerror());
        return 1;
    }
    auto mount = reinterpret_cast<zovfs_mount_fn>(dlsym(library, "zovfs_mount"));
    auto umount = reinterpret_cast<zovfs_umount_fn>(dlsym(library, "zovfs_umount"));
    if (mount == nullptr || umount == nullptr) {
        std::fprintf(stderr, "the library does not export zovfs_mount and zovfs_umount\n");
        return 1;
    }

    Host host(mount, umount, std::chrono::milliseconds(bound_ms));
    const int status = host.Mount(config);
    bool ok = true;
    if (expect_status) {
        ok = status == expected;
        if (!ok) std::fprintf(stderr, "mount ended with 0x%x, expected 0x%lx\n", status, expected);
    } else if (status != 0) {
        ok = false;
    } else {
        RunJob(host);
        ok = host.Unmount() == 0;
    }
    ok = host.WellBehaved() && ok;
    std::printf("%s\n", ok ? "host: all checks passed" : "host: FAILED");
    // The library stays loaded: its threads may still be ending.
    return ok ? 0 : 1;
}
