/*
 * Turns the host's entry table and the two exports into work on a mount. Every entry returns at
 * once, and its result reaches the host only through done(ctx, status). Path operations and close
 * are posted to the mount's task manager and may run in parallel. Operations on a handle are
 * pushed onto that handle's object, so one handle's operations run in order. Exclusive creates
 * also wait their turn by name. Mount and unmount run on detached library threads, and any
 * exception thrown while handing a call on becomes a host status through CompleteDetached.
 */
#include "core/network/storage/backend/rio_dir/mount_manager.h"

#include <atomic>
#include <new>
#include <string>
#include <utility>

#include "core/network/storage/backend/rio_dir/create_turns.h"
#include "core/network/storage/backend/rio_dir/file_object.h"
#include "core/network/storage/backend/rio_dir/host_status.h"
#include "core/network/storage/backend/rio_dir/mount_handler.h"
#include "core/network/storage/backend/rio_dir/swift/param_parser.h"
#include "core/network/storage/backend/rio_dir/task_queue.h"
#include "core/network/storage/common/task.h"

namespace Network {
namespace Storage {
namespace Backend {

namespace {

// The source name that this file's error locations carry.
constexpr char kSource[] = "core/network/storage/backend/rio_dir/mount_manager";

// Nothing may cross into the host: when a call cannot even be handed on,
// its completion is delivered on a detached library thread, and only when no
// thread at all can be had, on the caller's.
void CompleteDetached(zovfs_done_fn done, void* ctx, int status) noexcept {
    // If RunDetached throws, for example because no thread can be started, the catch falls
    // through. That is the only case where done runs on the caller's thread, before the entry
    // returns.
    try {
        RunDetached([done, ctx, status] { done(ctx, status); });
        return;
    } catch (...) {
    }
    done(ctx, status);
}

// Only meaningful inside a catch block: maps the exception in flight to an error, then to the
// host's status.
int StatusOfCurrentException() noexcept { return ToHostStatus(ErrorOfCurrentException()); }

// Written with release in SetEntryReturningHook and read with acquire here, so a hook set on one
// thread is seen by entries on host threads.
std::atomic<internal::EntryHook> g_entry_returning{nullptr};

// The entries that look a handle up call this last, holding nothing.
void EntryReturning() {
    if (internal::EntryHook hook = g_entry_returning.load(std::memory_order_acquire)) hook();
}

// The mount handle is the MountHandler that MountImpl released into the mount record.
MountHandler* Handler(void* mount) { return static_cast<MountHandler*>(mount); }

// A posted operation: runs on a worker of the mount's task manager, at the
// same time as any other.
template <typename Call>
void PostTask(void* mount, zovfs_done_fn done, void* ctx, Call call) noexcept {
    try {
        // If GetTaskManager or Post throws, the call never runs; the catch below then still
        // completes it once.
        Handler(mount)->GetTaskManager()->Post(ZovTask(std::move(call), done, ctx));
    } catch (...) {
        CompleteDetached(done, ctx, StatusOfCurrentException());
    }
}

// Pushes the task onto the object's queue; when that fails the task does not
// run and its completion is posted instead. The task is handed over whole:
// once queued it may run and complete at once, and nothing on this thread
// may still hold the object then, or a close made from its completion would
// find the handle busy.
void QueueFileTask(MountHandler& handler, FileObject& object, ZovTask task) {
    // done and ctx are copied out first because PushTask consumes the task even when it refuses
    // it. They are needed to build the completion-only task.
    const zovfs_done_fn done = task.done();
    void* const ctx = task.ctx();
    Common::Error refused = object.PushTask(std::move(task));
    // A ZovTask with no call carries the refusal to done through the task manager, so a refused
    // push still completes exactly once.
    if (refused.Failed()) ZovTask(nullptr, done, ctx).PostCompletion(refused, *handler.GetTaskManager());
}

// A queued operation: runs in its handle's order, holding the object.
template <typename Operation>
void QueueTask(void* mount, std::uint64_t handle, zovfs_done_fn done, void* ctx,
               Operation operation) noexcept {
    try {
        MountHandler& handler = *Handler(mount);
        // Per MountHandler, an unknown handle still yields an object that refuses every push. The
        // refusal is then delivered by QueueFileTask, not by an exception.
        std::shared_ptr<FileObject> object = handler.GetFileObject(handle);
        // The reference is taken before the shared_ptr moves into the lambda. After the move, the
        // task's copy is the only owner on this path, which keeps the object alive until the
        // operation ends.
        FileObject& queue_owner = *object;
        QueueFileTask(handler, queue_owner,
                      ZovTask([object = std::move(object), operation] { return operation(*object); },
                              done, ctx));
        // Reached only after the task is handed on and the local shared_ptr is empty.
        EntryReturning();
    } catch (...) {
        CompleteDetached(done, ctx, StatusOfCurrentException());
    }
}

void Open(void* mount, const char* path, std::uint32_t flags, std::uint64_t* fh, zovfs_done_fn done,
          void* ctx) {
    // Captures the host's pointers, not copies: the path is read, and fh written, on a worker.
    auto open = [h = Handler(mount), path, flags, fh] { return h->Open(path, flags, fh); };
    constexpr std::uint32_t kCreateExclusive = ZOVFS_OPEN_CREATE | ZOVFS_OPEN_EXCLUSIVE;
    // Example: CREATE alone, or EXCLUSIVE alone, is posted like any open; only both bits together
    // take the turns path.
    if ((flags & kCreateExclusive) != kCreateExclusive) {
        PostTask(mount, done, ctx, std::move(open));
        return;
    }
    // Exclusive creates of one name take turns in the mount.
    try {
        MountHandler& handler = *Handler(mount);
        // The key is computed on the worker, not on the host's thread.
        handler.GetTaskManager()->Post(
            [turns = handler.GetCreateTurns(), path, task = ZovTask(std::move(open), done, ctx)]() mutable {
                std::u16string key;
                // A path that yields no key opens at once without turns.
                if (CreateTurnKey(path, &key)) {
                    turns->Run(key, std::move(task));
                } else {
                    task();
                }
            });
    } catch (...) {
        CompleteDetached(done, ctx, StatusOfCurrentException());
    }
}

void Close(void* mount, std::uint64_t fh, zovfs_done_fn done, void* ctx) {
    // Posted, not queued on the handle, so a close does not wait behind the handle's queue. It
    // relies on the handler to refuse it while a task holds the handle.
    PostTask(mount, done, ctx, [h = Handler(mount), fh] { return h->Close(fh); });
}

void Read(void* mount, std::uint64_t fh, void* buf, std::uint64_t size, std::uint64_t offset,
          std::uint64_t* bytes_read, zovfs_done_fn done, void* ctx) {
    // [=] copies the pointer arguments; buf and bytes_read stay the host's memory and are used on
    // the worker.
    QueueTask(mount, fh, done, ctx,
              [=](FileObject& file) { return file.Read(buf, size, offset, bytes_read); });
}

void Append(void* mount, std::uint64_t fh, const void* buf, std::uint64_t size, std::uint8_t flag,
            zovfs_append_status_t* status, zovfs_done_fn done, void* ctx) {
    QueueTask(mount, fh, done, ctx,
              [=](FileObject& file) { return file.Append(buf, size, flag, status); });
}

void Pad(void* mount, std::uint64_t fh, std::uint64_t* out, zovfs_done_fn done, void* ctx) {
    QueueTask(mount, fh, done, ctx, [=](FileObject& file) { return file.Pad(out); });
}

void Sync(void* mount, std::uint64_t fh, zovfs_done_fn done, void* ctx) {
    QueueTask(mount, fh, done, ctx, [](FileObject& file) { return file.Sync(); });
}

void FileStat(void* mount, std::uint64_t fh, zovfs_stat_t* stat, zovfs_done_fn done, void* ctx) {
    try {
        MountHandler* handler = Handler(mount);
        std::shared_ptr<FileObject> object = handler->GetFileObject(fh);
        // Directory handles have no queued size to add, so their stat is answered by the handler
        // alone, in parallel with other work.
        if (object->IsDirectory()) {
            // Let go first: the stat may complete at once, and a closedir made
            // from its completion must not find the handle held here.
            object.reset();
            PostTask(mount, done, ctx, [handler, fh, stat] { return handler->Stat(fh, stat); });
            EntryReturning();
            return;
        }
        // The file's own size includes what was appended since the last flush.
        FileObject& queue_owner = *object;
        QueueFileTask(*handler, queue_owner,
                      ZovTask(
                          [handler, object = std::move(object), fh, stat] {
                              std::uint64_t size = 0;
                              // The object's size is taken first; if it or the handler's stat
                              // fails, that error is returned.
                              if (Common::Error error = object->Size(&size); error.Failed()) {
                                  return error;
                              }
                              if (Common::Error error = handler->Stat(fh, stat); error.Failed()) {
                                  return error;
                              }
                              // The handler's size is replaced by the object's: e.g. 4096 bytes
                              // flushed plus 100 appended since gives 4196.
                              stat->size = size;
                              return Common::Error();
                          },
                          done, ctx));
        EntryReturning();
    } catch (...) {
        CompleteDetached(done, ctx, StatusOfCurrentException());
    }
}

void Write(void* mount, std::uint64_t fh, const void* buf, std::uint64_t size, std::uint64_t offset,
           std::uint64_t* written, zovfs_done_fn done, void* ctx) {
    QueueTask(mount, fh, done, ctx,
              [=](FileObject& file) { return file.Write(buf, size, offset, written); });
}

void Truncate(void* mount, std::uint64_t fh, std::uint64_t size, zovfs_done_fn done, void* ctx) {
    QueueTask(mount, fh, done, ctx, [=](FileObject& file) { return file.Truncate(size); });
}

void Lock(void* mount, std::uint64_t fh, std::uint32_t level, zovfs_done_fn done, void* ctx) {
    QueueTask(mount, fh, done, ctx, [=](FileObject& file) { return file.Lock(level); });
}

void Sparse(void* mount, std::uint64_t fh, const std::uint64_t* ranges, std::uint64_t count,
            zovfs_done_fn done, void* ctx) {
    QueueTask(mount, fh, done, ctx, [=](FileObject& file) { return file.Sparse(ranges, count); });
}

void Rename(void* mount, const char* src, const char* dst, zovfs_done_fn done, void* ctx) {
    PostTask(mount, done, ctx, [h = Handler(mount), src, dst] { return h->Rename(src, dst); });
}

void Unlink(void* mount, const char* path, zovfs_done_fn done, void* ctx) {
    PostTask(mount, done, ctx, [h = Handler(mount), path] { return h->Unlink(path); });
}

void RemoveDir(void* mount, const char* path, zovfs_done_fn done, void* ctx) {
    PostTask(mount, done, ctx, [h = Handler(mount), path] { return h->RemoveDir(path); });
}

void MakeDir(void* mount, const char* path, zovfs_done_fn done, void* ctx) {
    PostTask(mount, done, ctx, [h = Handler(mount), path] { return h->MakeDir(path); });
}

void Stat(void* mount, const char* path, zovfs_stat_t* stat, zovfs_done_fn done, void* ctx) {
    PostTask(mount, done, ctx, [h = Handler(mount), path, stat] { return h->Stat(path, stat); });
}

void OpenDir(void* mount, const char* path, std::uint64_t* dh, zovfs_done_fn done, void* ctx) {
    PostTask(mount, done, ctx, [h = Handler(mount), path, dh] { return h->GetDirIterator(path, dh); });
}

void ReadDir(void* mount, std::uint64_t dh, zovfs_readdir_status_t* status, zovfs_done_fn done,
             void* ctx) {
    // Queued on the listing's object, so successive reads of one listing run in order.
    QueueTask(mount, dh, done, ctx, [=](FileObject& dir) { return dir.ReadDir(status); });
}

void CloseDir(void* mount, std::uint64_t dh, zovfs_done_fn done, void* ctx) {
    // Posted like close, so it does not wait behind the listing's queue.
    PostTask(mount, done, ctx, [h = Handler(mount), dh] { return h->CloseDirIterator(dh); });
}

void GetAllocInfo(void* mount, std::uint64_t fh, zovfs_alloc_status_t* status, zovfs_done_fn done,
                  void* ctx) {
    QueueTask(mount, fh, done, ctx, [=](FileObject& file) { return file.GetAllocInfo(status); });
}

void CloneFile(void* mount, const char* src, const char* dst, zovfs_done_fn done, void* ctx) {
    PostTask(mount, done, ctx, [h = Handler(mount), src, dst] { return h->Clone(src, dst); });
}

void RenameSafe(void* mount, const char* src, const char* dst, zovfs_done_fn done, void* ctx) {
    PostTask(mount, done, ctx, [h = Handler(mount), src, dst] { return h->RenameSafe(src, dst); });
}

void Swap(void* mount, std::uint64_t fh1, std::uint64_t fh2, zovfs_done_fn done, void* ctx) {
    PostTask(mount, done, ctx, [h = Handler(mount), fh1, fh2] { return h->Swap(fh1, fh2); });
}

// Positional: the order must match zovfs_ops_t's fields. Two entries with the same signature
// placed in swapped positions would still compile.
const zovfs_ops_t kOperationTable = {
    Open,     Close,   Read,    Append,   Pad,      Sync,      FileStat,     Write,
    Truncate, Lock,    Sparse,  Rename,   Unlink,   RemoveDir, MakeDir,      Stat,
    OpenDir,  ReadDir, CloseDir, GetAllocInfo, CloneFile, RenameSafe, Swap,
};

// What the detached mount works with. The task manager is taken out by the
// one run of the mount, so that no other copy of the bound call (the
// caller's, say) keeps it, and a failed mount stops it before done runs.
struct MountState {
    // Borrowed from the host and read by the reader on the detached thread.
    const zovfs_params_t* params;
    // Written only once the handler exists; a failed mount leaves it untouched.
    zovfs_mount_t* mount;
    RootReader reader;
    std::shared_ptr<TaskManager> manager;
};

Common::Error MountImpl(MountState& state) {
    // Taken into a local before the reader runs, so a reader error, a null root or a throw all
    // release it on leaving this function.
    std::shared_ptr<TaskManager> manager = std::move(state.manager);
    std::unique_ptr<rio_dir> root;
    // The reader's error is returned as it is.
    if (Common::Error error = state.reader(*state.params, root); error.Failed()) return error;
    // A reader that reports success but leaves root empty is refused here.
    if (root == nullptr) {
        return Common::MakeFileError(Common::FileErrorCode::InvalidUsage,
                                     Common::MakeErrorLocation(kSource, "MountImpl", 30));
    }
    std::unique_ptr<MountHandler> handler = CreateMountHandler(std::move(root), manager);
    // Ownership passes to the mount record; UnmountImpl deletes it. The three fields are written
    // together only after everything else succeeded.
    state.mount->handle = handler.release();
    state.mount->ops = &kOperationTable;
    state.mount->ops_size = sizeof(zovfs_ops_t);
    return Common::Error();
}

Common::Error UnmountImpl(MountHandler* handler) {
    // Refused while handles are open; the handler stays alive and the mount stays usable.
    if (handler->HasOpenHandles()) {
        return Common::Error(BackendErrorCode::HandlesOpen,
                             Common::MakeErrorLocation(kSource, "UnmountImpl", 39));
    }
    // Per CreateMountHandler, destroying the handler stops the task manager after the tasks
    // already queued.
    delete handler;
    return Common::Error();
}

}  // namespace

const zovfs_ops_t& OperationTable() { return kOperationTable; }

void LaunchMount(const zovfs_params_t* params, zovfs_mount_t* mount, zovfs_done_fn done, void* ctx,
                 RootReader reader) {
    std::shared_ptr<TaskManager> manager;
    try {
        // A task manager that cannot be created completes the mount without starting it.
        manager = CreateTaskManager();
    } catch (...) {
        CompleteDetached(done, ctx, StatusOfCurrentException());
        return;
    }
    LaunchMount(params, mount, done, ctx, std::move(reader), std::move(manager));
}

void LaunchMount(const zovfs_params_t* params, zovfs_mount_t* mount, zovfs_done_fn done, void* ctx,
                 RootReader reader, std::shared_ptr<TaskManager> manager) {
    try {
        auto state = std::make_shared<MountState>();
        state->params = params;
        state->mount = mount;
        state->reader = std::move(reader);
        state->manager = std::move(manager);
        // The detached thread runs MountImpl and passes its result to done.
        RunDetached(ZovTask([state] { return MountImpl(*state); }, done, ctx));
    } catch (...) {
        CompleteDetached(done, ctx, StatusOfCurrentException());
    }
}

namespace internal {

void SetEntryReturningHook(EntryHook hook) { g_entry_returning.store(hook, std::memory_order_release); }

}  // namespace internal

void LaunchUnmount(const zovfs_mount_t* mount, zovfs_done_fn done, void* ctx) {
    try {
        // The handle that MountImpl put in the record.
        auto* handler = static_cast<MountHandler*>(mount->handle);
        RunDetached(ZovTask([handler] { return UnmountImpl(handler); }, done, ctx));
    } catch (...) {
        CompleteDetached(done, ctx, StatusOfCurrentException());
    }
}

}  // namespace Backend
}  // namespace Storage
}  // namespace Network

// The library's two exports.

void zovfs_mount(const zovfs_params_t* params, zovfs_mount_t* mount, zovfs_done_fn done, void* ctx) {
    // The Swift reader makes the exported mount a Swift-backed one.
    Network::Storage::Backend::LaunchMount(params, mount, done, ctx,
                                           Network::Storage::Swift::GetSwiftDirectory);
}

void zovfs_umount(const zovfs_mount_t* mount, zovfs_done_fn done, void* ctx) {
    Network::Storage::Backend::LaunchUnmount(mount, done, ctx);
}
