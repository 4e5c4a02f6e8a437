#ifndef TESTS_CORE_NETWORK_STORAGE_BACKEND_RIO_DIR_SWIFT_LIBRARY_MOUNT_H
#define TESTS_CORE_NETWORK_STORAGE_BACKEND_RIO_DIR_SWIFT_LIBRARY_MOUNT_H

// A host inside a test: the built shared object loaded with dlopen, its two
// exports, and mounts through them (calls awaited as mount_test_host.h says).

#include <dlfcn.h>

#include <string>

#include "tests/core/network/storage/backend/rio_dir/swift/mount_test_host.h"
#include "zovfs.h"

namespace ZovE2E {

using ZovMountTesting::AwaitThreadCount;
using ZovMountTesting::Host;
using ZovMountTesting::kCompletionBound;
using ZovMountTesting::ThreadCount;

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

}  // namespace ZovE2E

#endif
