// A stand-in for the library that breaks the completion contract on
// purpose, to show that the test host stops at once instead of going on
// while the library may still write into the records of the broken call.
// Every operation prints "backend: NAME" before it acts, so the test can
// tell whether the host made any call after the fault.
//
// ZOVFS_FAULT chooses the fault:
//   silent-open        open never completes
//   second-mount-done  mkdir first completes the mount a second time
// Anything else, or nothing, completes every call once with success.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "zovfs.h"

namespace {

zovfs_done_fn g_mount_done = nullptr;
void* g_mount_ctx = nullptr;

bool Fault(const char* name) {
    const char* fault = std::getenv("ZOVFS_FAULT");
    return fault != nullptr && std::strcmp(fault, name) == 0;
}

void Called(const char* name) {
    std::printf("backend: %s\n", name);
    std::fflush(stdout);
}

// Completes on a thread of its own, never on the caller's.
void Complete(zovfs_done_fn done, void* ctx) { std::thread([done, ctx] { done(ctx, 0); }).detach(); }

void Open(void*, const char*, std::uint32_t, std::uint64_t* fh, zovfs_done_fn done, void* ctx) {
    Called("open");
    if (Fault("silent-open")) return;
    *fh = 1;
    Complete(done, ctx);
}

void Mkdir(void*, const char*, zovfs_done_fn done, void* ctx) {
    Called("mkdir");
    if (Fault("second-mount-done")) std::thread([] { g_mount_done(g_mount_ctx, 0); }).join();
    Complete(done, ctx);
}

void Handle(void*, std::uint64_t, zovfs_done_fn done, void* ctx) { Complete(done, ctx); }
void Path(void*, const char*, zovfs_done_fn done, void* ctx) { Complete(done, ctx); }

void Append(void*, std::uint64_t, const void*, std::uint64_t size, std::uint8_t, zovfs_append_status_t* status,
            zovfs_done_fn done, void* ctx) {
    Called("append");
    status->written = size;
    Complete(done, ctx);
}

void Sync(void*, std::uint64_t fh, zovfs_done_fn done, void* ctx) {
    Called("sync");
    Handle(nullptr, fh, done, ctx);
}

void Close(void*, std::uint64_t fh, zovfs_done_fn done, void* ctx) {
    Called("close");
    Handle(nullptr, fh, done, ctx);
}

void Unlink(void*, const char* path, zovfs_done_fn done, void* ctx) {
    Called("unlink");
    Path(nullptr, path, done, ctx);
}

zovfs_ops_t MakeTable() {
    zovfs_ops_t ops{};
    ops.open = Open;
    ops.close = Close;
    ops.append = Append;
    ops.sync = Sync;
    ops.mkdir = Mkdir;
    ops.unlink = Unlink;
    return ops;
}

const zovfs_ops_t g_ops = MakeTable();

}  // namespace

void zovfs_mount(const zovfs_params_t*, zovfs_mount_t* mount, zovfs_done_fn done, void* ctx) {
    Called("mount");
    g_mount_done = done;
    g_mount_ctx = ctx;
    mount->handle = &g_mount_done;
    mount->ops = &g_ops;
    mount->ops_size = sizeof(g_ops);
    Complete(done, ctx);
}

void zovfs_umount(const zovfs_mount_t*, zovfs_done_fn done, void* ctx) {
    Called("umount");
    Complete(done, ctx);
}
