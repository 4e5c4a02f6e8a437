/*
 * Turns the host's file-system calls into operations on a root rio_dir. Every path operation takes
 * a fresh directory object from the root, makes one call on it and returns that object's sticky
 * error. Open files and directory listings become FileObjects in a handle table keyed by their
 * address, each with the UTF-8 path it was opened by, and a per-path count of open handles;
 * handle_mutex_ guards both maps. Renames refuse any path that has an open handle. Swap copies one
 * open file over another and exchanges the paths their entries hold. Objects leave the table under
 * the mutex but are destroyed after it is released.
 */
#include "core/network/storage/backend/rio_dir/mount_handler.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <utility>

#include "core/common/error_record.h"
#include "core/common/recursive_mutex.h"
#include "core/common/text_conversion.h"
#include "core/common/trace.h"
#include "core/include/file/ioctl.h"
#include "core/network/storage/backend/rio_dir/create_turns.h"
#include "core/network/storage/backend/rio_dir/directory.h"
#include "core/network/storage/backend/rio_dir/file.h"
#include "core/network/storage/backend/rio_dir/host_status.h"
#include "core/network/storage/common/dir_path.h"
#include "core/network/storage/common/exclusive_create_dir.h"
#include "core/network/storage/common/task.h"

namespace Network {
namespace Storage {
namespace Backend {

namespace {

constexpr char kSource[] = "core/network/storage/backend/rio_dir/mount_handler";

constexpr Common::ErrorLocation Site(const char* function, std::uint32_t line) {
    return Common::MakeErrorLocation(kSource, function, line);
}

Common::Error FileError(Common::ErrorCode code, const char* function, std::uint32_t line) {
    return Common::MakeFileError(code, Site(function, line));
}

// The path that has an open handle, kept in the message field; no message.
const char* GetFileName(const Common::ErrorRecord* record, const char* name) {
    // The FileName field answers the path that FileNameError stored as the record's message text;
    // any other field name goes to the module lookup.
    if (name != nullptr && std::strcmp(name, "FileName") == 0) {
        return static_cast<const char*>(Common::MessageAddress(Common::AsMessageRecord(record)));
    }
    return Common::GetModuleString(record, name);
}

const char* FileNameFields(const Common::ErrorRecord*) { return "FileName,$module"; }

// Record operations for a PathInUse error: the FileName getter and the field list come from the
// two functions above, the rest from the common record helpers.
const Common::ErrorRecordOps kFileNameOps = {
    Common::DestroyErrorRecord, Common::CloneErrorRecordBySize, Common::GetNoMessage,
    Common::GetNoNumber,        GetFileName,                    Common::GetNoWideString,
    FileNameFields,
};

// On allocation failure the shared out-of-memory record is retained before Adopt, so the returned
// Error holds a reference of its own.
Common::Error FileNameError(const std::string& path, std::uint32_t line) {
    Common::MessageErrorRecord* record = Common::AllocateMessageRecord(
        BackendErrorCode::PathInUse, path.c_str(), &kFileNameOps, Site("CheckBothClosed", line));
    if (record == nullptr) {
        Common::ErrorRecord* out_of_memory = Common::GetOutOfMemoryRecord();
        Common::RetainErrorRecord(out_of_memory);
        return Common::Error::Adopt(out_of_memory);
    }
    return Common::Error::Adopt(&record->base);
}

// Host paths are UTF-8 from outside: anything not valid (overlong forms
// included), or no path at all, is refused.
bool ToUtf16(const char* path, std::u16string& out) {
    return path != nullptr && Common::Utf8ToUtf16(out, path);
}

// Moves the object's last error out and leaves the object clean for its next call, so each helper
// takes the error right after the call that set it.
Common::Error TakeError(file_object& object) { return Common::Error::TakeError(object.last_error()); }

enum class Presence { Exists, Missing, Unknown };

// Whether the entry exists. Only "not found" means missing: any other
// failure of the look-up (a transport error, say) is Unknown, with the error
// in *failure, so that nobody empties or overwrites an entry they could not
// see. For an entry that exists, *is_directory (when asked) tells whether it
// is a directory. The directory is left without an error.
Presence Exists(rio_dir& directory, const std::u16string& path, Common::Error* failure,
                bool* is_directory = nullptr) {
    // last is passed to OpenParentOf and then names the entry that is looked up in the parent.
    const char16_t* last = path.c_str();
    std::unique_ptr<rio_dir> parent(directory.OpenParentOf(last));
    Common::Error error;
    bool found_directory = false;
    // When the parent cannot be opened, its error decides the answer in the same way, so a
    // NotFound there also makes the entry Missing.
    if (parent == nullptr) {
        error = TakeError(directory);
    } else {
        std::unique_ptr<i_dir::iterator> entry(parent->GetIterator(last));
        // The error is taken from the object that the last call was made on: the iterator when one
        // came back, otherwise the parent.
        error = entry == nullptr ? TakeError(*parent) : TakeError(*entry);
        found_directory = entry != nullptr && entry->GetType() == entry_directory;
    }
    // This is false whenever the look-up failed, so a caller never reads a type for an entry that
    // was not seen.
    if (is_directory != nullptr) *is_directory = error.Succeeded() && found_directory;
    if (error.Succeeded()) return Presence::Exists;
    if (error.Code() == Common::FileErrorCode::NotFound) return Presence::Missing;
    *failure = error;
    return Presence::Unknown;
}

void FillStat(i_dir::iterator& entry, zovfs_stat_t* stat) {
    // The major number goes into the high 32 bits and the minor into the low 32 bits: major 8 with
    // minor 1 gives 0x0000000800000001.
    stat->rdev = (static_cast<std::uint64_t>(entry.GetDeviceMajor()) << 32) +
                 static_cast<std::uint32_t>(entry.GetDeviceMinor());
    stat->ino = entry.GetInode();
    stat->size = entry.GetSize();
    stat->blksize = ZOVFS_STAT_BLKSIZE;
    stat->alloc_size = entry.GetAllocatedSize();
    // The entry's times are only cast to unsigned; no unit is converted.
    stat->atime = static_cast<std::uint64_t>(entry.GetAccessTime());
    stat->mtime = static_cast<std::uint64_t>(entry.GetModificationTime());
    stat->ctime = static_cast<std::uint64_t>(entry.GetChangeTime());
}

class MountHandlerImpl final : public MountHandler {
public:
    // Members are initialised in declaration order, and task_manager_ is declared before
    // handle_manager_ and create_turns_, so both read it already set. A null manager gives them an
    // empty weak pointer.
    MountHandlerImpl(std::unique_ptr<rio_dir> root, std::shared_ptr<TaskManager> task_manager)
        : root_(std::move(root)),
          task_manager_(std::move(task_manager)),
          handle_manager_(task_manager_),
          create_turns_(CreateCreateTurns(task_manager_ != nullptr ? task_manager_->weak_from_this()
                                                                   : std::weak_ptr<TaskManager>())) {}

    ~MountHandlerImpl() override {
        // The manager first: it runs what is already queued and ends its
        // threads while the handles and the root still exist.
        task_manager_.reset();
        handles_.clear();
        path_counts_.clear();
        root_.reset();
    }

    // The returned copy raises the object's use count while the caller holds it, and PopFileObject
    // and Swap answer busy while it does. An unknown handle gets a throwaway InvalidFileObject, so
    // callers need no null check and any task pushed on it fails with InvalidHandle.
    std::shared_ptr<FileObject> GetFileObject(std::uint64_t handle) override {
        {
            Common::RecursiveMutexLocker hold(handle_mutex_);
            auto found = handles_.find(handle);
            if (found != handles_.end()) return found->second.object;
        }
        return std::make_shared<InvalidFileObject>(
            FileError(Common::FileErrorCode::InvalidHandle, "GetFileObject", 281));
    }

    TaskManager* GetTaskManager() override { return task_manager_.get(); }

    std::shared_ptr<CreateTurns> GetCreateTurns() override { return create_turns_; }

    bool HasOpenHandles() override {
        Common::RecursiveMutexLocker hold(handle_mutex_);
        return !handles_.empty();
    }

    // The object is built even when reading the size failed; in that case it is dropped
    // unregistered, and *fh is not written.
    Common::Error Open(const char* path, std::uint32_t flags, std::uint64_t* fh) override {
        std::unique_ptr<raccess_file> file;
        if (Common::Error error = OpenOrCreateFile(path, flags, &file); error.Failed()) return error;
        auto object = std::make_shared<ZovFile>(std::move(file), flags, handle_manager_);
        if (object->open_error().Failed()) return object->open_error();
        RegisterFileObject(object, path, fh);
        return Common::Error();
    }

    // The reference taken here must be reset before the pop, because PopFileObject refuses any
    // object that is held by anyone besides the table.
    Common::Error Close(std::uint64_t fh) override {
        std::shared_ptr<FileObject> object = GetFileObject(fh);
        Common::Error sync;
        // Directories have no sync. For an unknown handle, the InvalidFileObject falls through to
        // the base Sync and gets InvalidUsage, which is only traced; the pop then answers
        // InvalidHandle, and that is returned.
        if (!object->IsDirectory()) sync = object->SyncForClose();
        object.reset();
        // A task inside the file: the pop would refuse as well, and the handle
        // must stay open whatever that task does next.
        if (sync.Code() == BackendErrorCode::HandleBusy) {
            return Common::Error(BackendErrorCode::HandleBusy, Site("PopFileObject", 489));
        }
        // Any other sync failure does not stop the close: the handle is still popped, and the sync
        // error is returned unless the pop fails as well.
        if (sync.Failed()) Common::TraceError(Common::kTraceDebug, sync);
        Common::Error pop = PopAndRelease(fh, false);
        return pop.Failed() ? pop : sync;
    }

    // A directory is expected here, so a file handle answers InvalidUsage and stays open.
    Common::Error CloseDirIterator(std::uint64_t dh) override { return PopAndRelease(dh, true); }

    Common::Error GetDirIterator(const char* path, std::uint64_t* dh) override {
        std::u16string name;
        // Unlike MakeDir and the removals, a path that is not valid UTF-8 answers NotFound here.
        if (!ToUtf16(path, name)) {
            return FileError(Common::FileErrorCode::NotFound, "GetDirIterator", 168);
        }
        std::unique_ptr<rio_dir> fresh;
        if (Common::Error error = FreshDirectory(&fresh); error.Failed()) return error;
        std::unique_ptr<rio_dir> directory(fresh->OpenDir(name.c_str()));
        std::unique_ptr<i_dir::iterator> iterator;
        Common::Error error;
        if (directory == nullptr) {
            error = TakeError(*fresh);
        } else {
            iterator.reset(directory->GetIterator());
            error = TakeError(*directory);
        }
        // A null iterator that left no error still fails, as OpenFailed.
        if (error.Succeeded() && iterator == nullptr) {
            error = FileError(Common::FileErrorCode::OpenFailed, "GetDirIterator", 172);
        }
        if (error.Failed()) return error;
        auto object =
            std::make_shared<ZovDirectory>(std::move(iterator), std::move(directory), handle_manager_);
        // The registered path is the host's UTF-8 text, which is what renames and the by-handle
        // Stat compare against.
        RegisterFileObject(object, path, dh);
        return Common::Error();
    }

    Common::Error Stat(const char* path, zovfs_stat_t* stat) override {
        // The stat is zeroed first, so any field that FillStat does not set reads 0, and on
        // failure every field does.
        std::memset(stat, 0, sizeof(*stat));
        std::u16string name;
        if (!ToUtf16(path, name)) return FileError(Common::FileErrorCode::NotFound, "Stat", 134);
        return StatPath(name, stat);
    }

    // The path is copied under the mutex and the stat runs after the mutex is released, so a slow
    // look-up does not hold up the handle table; a Swap in between changes which path is read.
    Common::Error Stat(std::uint64_t handle, zovfs_stat_t* stat) override {
        std::string path;
        {
            Common::RecursiveMutexLocker hold(handle_mutex_);
            auto found = handles_.find(handle);
            if (found == handles_.end()) {
                return FileError(Common::FileErrorCode::InvalidHandle, "GetFilePath", 507);
            }
            path = found->second.path;
        }
        return Stat(path.c_str(), stat);
    }

    // A path that is not valid UTF-8 answers the code of the operation that was asked for
    // (CreateFailed here, DeleteFailed for the removals).
    Common::Error MakeDir(const char* path) override {
        std::u16string name;
        if (!ToUtf16(path, name)) return FileError(Common::FileErrorCode::CreateFailed, "MakeDir", 121);
        return OnFreshDirectory([&](rio_dir& dir) { dir.CreateDir(name.c_str(), nullptr); });
    }

    Common::Error Unlink(const char* path) override {
        std::u16string name;
        if (!ToUtf16(path, name)) return FileError(Common::FileErrorCode::DeleteFailed, "Unlink", 99);
        return OnFreshDirectory([&](rio_dir& dir) { dir.Remove(name.c_str()); });
    }

    Common::Error RemoveDir(const char* path) override {
        std::u16string name;
        if (!ToUtf16(path, name)) {
            return FileError(Common::FileErrorCode::DeleteFailed, "RemoveDir", 110);
        }
        return OnFreshDirectory([&](rio_dir& dir) { dir.RemoveDir(name.c_str()); });
    }

    Common::Error Rename(const char* src, const char* dst) override {
        // Rename and RenameSafe share RenameChecked; only the safe form refuses an existing
        // destination.
        return RenameChecked(src, dst, "Rename", 86, 88, false);
    }

    Common::Error RenameSafe(const char* src, const char* dst) override {
        return RenameChecked(src, dst, "RenameSafe", 184, 186, true);
    }

    Common::Error Clone(const char*, const char*) override {
        // ToHostStatus turns NotSupported into the back end's own NotSupported status.
        return FileError(Common::FileErrorCode::NotSupported, "Clone", 378);
    }

    Common::Error Swap(std::uint64_t fh1, std::uint64_t fh2) override;

private:
    // Swap exchanges path between two entries, while each object stays under its own handle.
    struct Entry {
        std::string path;
        std::shared_ptr<FileObject> object;
    };

    // A new directory object for the root, for one operation.
    Common::Error FreshDirectory(std::unique_ptr<rio_dir>* fresh) {
        Common::RecursiveMutexLocker hold(root_mutex_);
        // Each operation gets its own object opened on ".", so its sticky error can't mix with a
        // concurrent operation's; root_mutex_ covers only this open.
        fresh->reset(root_->OpenDir(u"."));
        if (*fresh != nullptr) return Common::Error();
        Common::Error error = TakeError(*root_);
        // A null object with no error left on the root still fails, as DriveNotReady.
        if (error.Succeeded()) error = FileError(Common::FileErrorCode::DriveNotReady, "FreshDirectory", 60);
        return error;
    }

    // Runs the operation on a fresh directory object and answers its error.
    template <typename Operation>
    Common::Error OnFreshDirectory(Operation operation) {
        std::unique_ptr<rio_dir> fresh;
        if (Common::Error error = FreshDirectory(&fresh); error.Failed()) return error;
        // The operation's own return value is ignored; the result is whatever error the call left
        // on the fresh object.
        operation(*fresh);
        return TakeError(*fresh);
    }

    // Works like Exists, but NotFound is returned as it is. The error is taken from the iterator
    // after FillStat, so a failed getter fails the stat even though the fields already written
    // stay.
    Common::Error StatPath(const std::u16string& path, zovfs_stat_t* stat) {
        std::unique_ptr<rio_dir> fresh;
        if (Common::Error error = FreshDirectory(&fresh); error.Failed()) return error;
        const char16_t* last = path.c_str();
        std::unique_ptr<rio_dir> parent(fresh->OpenParentOf(last));
        if (parent == nullptr) return TakeError(*fresh);
        std::unique_ptr<i_dir::iterator> entry(parent->GetIterator(last));
        if (entry == nullptr) return TakeError(*parent);
        FillStat(*entry, stat);
        return TakeError(*entry);
    }

    Common::Error OpenOrCreateFile(const char* path, std::uint32_t flags,
                                   std::unique_ptr<raccess_file>* opened);

    // Syncs the source's file, then the destination's, on the calling
    // thread and without the handle mutex; the first failure is the
    // result. The references are let go before it returns.
    static Common::Error SyncForSwap(std::shared_ptr<FileObject> source,
                                     std::shared_ptr<FileObject> destination) {
        Common::Error error = source->SyncForClose();
        source.reset();
        if (error.Succeeded()) error = destination->SyncForClose();
        destination.reset();
        return error;
    }

    void RegisterFileObject(const std::shared_ptr<FileObject>& object, const char* path,
                            std::uint64_t* handle) {
        *handle = object->GetHandle();
        Common::RecursiveMutexLocker hold(handle_mutex_);
        // path_counts_ counts every registration of a path, file or listing: two opens of one path
        // give 2, and the path stays in use until both are popped.
        handles_[*handle] = Entry{path, object};
        ++path_counts_[path];
    }

    // Removes the handle and lets its object go once the handle mutex is
    // released: a release may take long (a stored file waits for its
    // uploads), and the host's entries take that mutex to find objects.
    Common::Error PopAndRelease(std::uint64_t handle, bool directory_expected) {
        std::shared_ptr<FileObject> released;
        Common::Error pop;
        {
            Common::RecursiveMutexLocker hold(handle_mutex_);
            pop = PopFileObject(handle, directory_expected, &released);
        }
        released.reset();
        return pop;
    }

    // Called with the handle mutex held; the table's reference to the
    // object moves to *released.
    Common::Error PopFileObject(std::uint64_t handle, bool directory_expected,
                                std::shared_ptr<FileObject>* released) {
        auto found = handles_.find(handle);
        if (found == handles_.end()) {
            return FileError(Common::FileErrorCode::InvalidHandle, "PopFileObject", 486);
        }
        const std::shared_ptr<FileObject>& object = found->second.object;
        // A use count of 1 means only the table holds the object; any other holder makes it 2 or
        // more, and the handle answers busy and stays open.
        if (object == nullptr || object.use_count() != 1) {
            return Common::Error(BackendErrorCode::HandleBusy, Site("PopFileObject", 489));
        }
        // The kind is checked after the busy check: closing a listing with Close, or a file with
        // CloseDirIterator, answers InvalidUsage and keeps the handle.
        if (object->IsDirectory() != directory_expected) {
            return FileError(Common::FileErrorCode::InvalidUsage, "PopFileObject", 492);
        }
        auto count = path_counts_.find(found->second.path);
        // The count is erased when it reaches 0, so a present key in CheckBothClosed means the
        // path has an open handle.
        if (count != path_counts_.end() && --count->second == 0) path_counts_.erase(count);
        *released = std::move(found->second.object);
        handles_.erase(found);
        return Common::Error();
    }

    // Called with the handle mutex held.
    Common::Error CheckBothClosed(const std::string& src, const std::string& dst) {
        // The source is checked first, so when both paths are open the error names the source.
        if (path_counts_.count(src) != 0) return FileNameError(src, 523);
        if (path_counts_.count(dst) != 0) return FileNameError(dst, 526);
        return Common::Error();
    }

    Common::Error RenameChecked(const char* src, const char* dst, const char* function,
                                std::uint32_t src_line, std::uint32_t dst_line, bool safe) {
        {
            Common::RecursiveMutexLocker hold(handle_mutex_);
            // The check runs on the raw UTF-8 strings, with a null path taken as the empty string.
            // The mutex is released before the rename, so a handle opened in between is not seen.
            Common::Error open = CheckBothClosed(src != nullptr ? src : "", dst != nullptr ? dst : "");
            if (open.Failed()) return open;
        }
        std::u16string from;
        std::u16string to;
        if (!ToUtf16(src, from)) return FileError(Common::FileErrorCode::RenameFailed, function, src_line);
        if (!ToUtf16(dst, to)) return FileError(Common::FileErrorCode::RenameFailed, function, dst_line);
        std::unique_ptr<rio_dir> fresh;
        if (Common::Error error = FreshDirectory(&fresh); error.Failed()) return error;
        if (safe) {
            Common::Error failure;
            switch (Exists(*fresh, to, &failure)) {
                case Presence::Exists:
                    // The error uses the back-end form of AlreadyExists, the same form that
                    // ToHostStatus gives the file code.
                    return Common::Error(BackendErrorCode::AlreadyExists, Site(function, 190));
                case Presence::Unknown:
                    return failure;  // never overwrite what could not be looked up
                case Presence::Missing:
                    break;
            }
        }
        // For a plain rename, the directory's own rule about an existing destination applies.
        fresh->Rename(from.c_str(), to.c_str());
        return TakeError(*fresh);
    }

    std::unique_ptr<rio_dir> root_;
    Common::RecursiveMutex root_mutex_;  // held only while a fresh object is taken
    // Keys are object addresses, as given by GetHandle.
    std::map<std::uint64_t, Entry> handles_;
    std::map<std::string, std::uint32_t> path_counts_;
    Common::RecursiveMutex handle_mutex_;  // guards handles_ and path_counts_
    std::shared_ptr<TaskManager> task_manager_;
    // What the handles' queues get: set once, so that the tasks that still
    // run while the destructor lets the manager go never read task_manager_.
    const std::weak_ptr<TaskManager> handle_manager_;
    const std::shared_ptr<CreateTurns> create_turns_;
};

Common::Error MountHandlerImpl::OpenOrCreateFile(const char* path, std::uint32_t flags,
                                                 std::unique_ptr<raccess_file>* opened) {
    // Only the access bits of the flags; 0 means neither reading nor writing was asked for.
    const std::uint32_t access = flags & ZOVFS_ACCESS_MASK;
    if (access == 0) return FileError(Common::FileErrorCode::InvalidUsage, "OpenOrCreateFile", 206);
    const std::uint32_t create_exclusive = ZOVFS_OPEN_CREATE | ZOVFS_OPEN_EXCLUSIVE;
    // EXCLUSIVE is refused unless CREATE comes with it; together they mean the file must not exist
    // yet.
    if ((flags & create_exclusive) == ZOVFS_OPEN_EXCLUSIVE) {
        return FileError(Common::FileErrorCode::InvalidUsage, "OpenOrCreateFile", 209);
    }
    std::u16string name;
    if (!ToUtf16(path, name)) return FileError(Common::FileErrorCode::OpenFailed, "OpenOrCreateFile", 213);

    std::unique_ptr<rio_dir> fresh;
    if (Common::Error error = FreshDirectory(&fresh); error.Failed()) return error;
    Common::Error lookup;
    bool directory = false;
    // An Unknown look-up ends the open, so neither truncation nor creation acts on an entry that
    // could not be seen.
    const Presence presence = Exists(*fresh, name, &lookup, &directory);
    if (presence == Presence::Unknown) return lookup;
    const bool exists = presence == Presence::Exists;
    // Read-only access with TRUNCATE is refused only for an existing file. For a missing file with
    // CREATE, the open goes on and the file is created through the create branch below; without
    // CREATE it answers NotFound next.
    if (access == ZOVFS_ACCESS_READ_ONLY && exists && (flags & ZOVFS_OPEN_TRUNCATE) != 0) {
        return FileError(Common::FileErrorCode::ReadOnly, "OpenOrCreateFile", 218);
    }
    if ((flags & ZOVFS_OPEN_CREATE) == 0 && !exists) {
        return Common::Error(BackendErrorCode::NotFound, Site("OpenOrCreateFile", 221));
    }
    if ((flags & create_exclusive) == create_exclusive && exists) {
        return Common::Error(BackendErrorCode::AlreadyExists, Site("OpenOrCreateFile", 224));
    }
    // A file made or emptied under a directory's name would be stored beside
    // it and hidden behind it in every listing. (A name that can only name a
    // directory, the root's say, is refused by the directory itself.)
    if (directory && !NamesDirectory(name.c_str()) && (flags & (ZOVFS_OPEN_CREATE | ZOVFS_OPEN_TRUNCATE)) != 0) {
        return FileError(Common::FileErrorCode::AlreadyExists, "OpenOrCreateFile", 226);
    }

    const bool lock_ranges = (flags & ZOVFS_OPEN_LOCK_RANGES) != 0;
    std::unique_ptr<file_object> file;
    // Truncation, or CREATE on a missing file, goes through a create call. Otherwise the access
    // mode picks OpenI, OpenO or OpenIO.
    if ((flags & ZOVFS_OPEN_TRUNCATE) != 0 || ((flags & ZOVFS_OPEN_CREATE) != 0 && !exists)) {
        // Another writer may make the file after the look-up above: an
        // exclusive create leaves it to a directory that can, to make the
        // file only where there is still none.
        auto* exclusive = (flags & create_exclusive) == create_exclusive
                              ? dynamic_cast<ExclusiveCreateDir*>(fresh.get())
                              : nullptr;
        file.reset(exclusive != nullptr ? exclusive->CreateNewIO(name.c_str(), lock_ranges)
                                        : fresh->CreateIO(name.c_str(), lock_ranges, nullptr));
    } else if (access == ZOVFS_ACCESS_READ_ONLY) {
        file.reset(fresh->OpenI(name.c_str(), lock_ranges));
    } else if (access == ZOVFS_ACCESS_WRITE_ONLY) {
        file.reset(static_cast<o_dir&>(*fresh).OpenO(name.c_str(), lock_ranges));
    } else {
        file.reset(fresh->OpenIO(name.c_str(), lock_ranges));
    }
    // The error is taken from the directory that made the call, not from the file.
    Common::Error error = TakeError(*fresh);
    if (error.Failed()) return error;
    // The file must also be a raccess_file; if it is not, file's unique_ptr destroys it and the
    // open fails.
    auto* random_access = dynamic_cast<raccess_file*>(file.get());
    if (random_access == nullptr) {
        return FileError(Common::FileErrorCode::OpenFailed, "OpenOrCreateFile", 230);
    }
    // Append mode is asked of the file through an ioctl. A file that answers NotSupported is kept;
    // any other refusal fails the open and destroys the file.
    if ((flags & ZOVFS_OPEN_APPEND) != 0) {
        ioctl_request append_mode{kIoctlSetAppendMode};
        file->IOCTL(&append_mode);
        Common::Error refused = TakeError(*file);
        if (refused.Failed() && refused.Code() != Common::FileErrorCode::NotSupported) return refused;
    }
    // file gives up ownership without deleting, and the same object, seen through its raccess_file
    // base, passes to *opened.
    file.release();
    opened->reset(random_access);
    return Common::Error();
}

Common::Error MountHandlerImpl::Swap(std::uint64_t fh1, std::uint64_t fh2) {
    std::string src;
    std::string dst;
    std::shared_ptr<FileObject> source_object;
    std::shared_ptr<FileObject> destination_object;
    {
        Common::RecursiveMutexLocker hold(handle_mutex_);
        auto first = handles_.find(fh1);
        if (first == handles_.end()) return FileError(Common::FileErrorCode::InvalidHandle, "Swap", 399);
        auto second = handles_.find(fh2);
        if (second == handles_.end()) return FileError(Common::FileErrorCode::InvalidHandle, "Swap", 401);
        const std::shared_ptr<FileObject>& one = first->second.object;
        const std::shared_ptr<FileObject>& two = second->second.object;
        if (one == nullptr || one->IsDirectory()) {
            return FileError(Common::FileErrorCode::InvalidUsage, "Swap", 404);
        }
        if (two == nullptr || two->IsDirectory()) {
            return FileError(Common::FileErrorCode::InvalidUsage, "Swap", 406);
        }
        // Busy is checked under the mutex. The copies taken next raise the counts only until
        // SyncForSwap lets them go.
        if (one.use_count() != 1) return Common::Error(BackendErrorCode::HandleBusy, Site("Swap", 409));
        if (two.use_count() != 1) return Common::Error(BackendErrorCode::HandleBusy, Site("Swap", 411));
        src = first->second.path;
        dst = second->second.path;
        source_object = one;
        destination_object = two;
    }
    // Swap(h, h) passes the checks above, because both references are the one table entry, and
    // ends here with InvalidUsage; so do two handles on one path.
    if (src == dst) return FileError(Common::FileErrorCode::InvalidUsage, "Swap", 418);
    std::fprintf(stderr, "dadod_iriz(src = '%s', dst = '%s')\n", src.c_str(), dst.c_str());

    // Appends acknowledged but still held by either handle's file are
    // stored first: the source is read through a file of its own, which sees
    // only what is stored, and what the destination's handle still holds
    // would otherwise be flushed over the copy when that handle closes. As
    // at a close, a task inside either file makes the sync answer busy
    // rather than wait for it.
    Common::Error synced = SyncForSwap(std::move(source_object), std::move(destination_object));
    if (synced.Failed()) return synced;

    // The whole source is read before the destination is touched.
    std::unique_ptr<raccess_file> source;
    // The source is reopened read-only as a new file instead of being read through its handle's
    // object.
    if (Common::Error error = OpenOrCreateFile(src.c_str(), ZOVFS_ACCESS_READ_ONLY, &source);
        error.Failed()) {
        return error;
    }
    const std::uint64_t size = source->GetSize();
    if (Common::Error error = TakeError(*source); error.Failed()) return error;
    std::fprintf(stderr, "nrBytes = %zu\n", static_cast<std::size_t>(size));
    std::unique_ptr<char[]> buffer;
    // A zero-size source allocates nothing, and the null buffer then goes to Read and Write with
    // size 0.
    if (size != 0) {
        // The buffer is zero-filled, and nothrow turns an allocation failure into OutOfMemory
        // instead of an exception.
        buffer.reset(new (std::nothrow) char[size]());
        if (buffer == nullptr) return FileError(Common::FileErrorCode::OutOfMemory, "Swap", 438);
    }
    auto* input = dynamic_cast<i_file*>(source.get());
    if (input == nullptr) return FileError(Common::FileErrorCode::InvalidUsage, "Swap", 440);
    std::uint64_t done = 0;
    input->Read(buffer.get(), size, &done);
    if (Common::Error error = TakeError(*source); error.Failed()) return error;
    // Fewer bytes than the size read earlier answers FileChanged, and the destination is left
    // untouched.
    if (done != size) return FileError(Common::FileErrorCode::FileChanged, "Swap", 442);

    std::unique_ptr<raccess_file> destination;
    // Create anew without the create flag: a destination removed meanwhile is
    // not made again.
    const std::uint32_t create_anew = ZOVFS_ACCESS_WRITE_ONLY | ZOVFS_OPEN_TRUNCATE;
    // Through OpenOrCreateFile, a missing destination answers NotFound, and an existing one takes
    // the create call of the truncate branch before the write.
    if (Common::Error error = OpenOrCreateFile(dst.c_str(), create_anew, &destination); error.Failed()) {
        return error;
    }
    auto* output = dynamic_cast<o_file*>(destination.get());
    if (output == nullptr) return FileError(Common::FileErrorCode::InvalidUsage, "Swap", 443);
    output->Write(buffer.get(), size, &done);
    if (Common::Error error = TakeError(*destination); error.Failed()) return error;
    if (done != size) return FileError(Common::FileErrorCode::CopyFailed, "Swap", 445);
    // The flush and its error check happen while a failure can still fail the swap; nothing is
    // checked once destination goes out of scope.
    output->Flush();
    if (Common::Error error = TakeError(*destination); error.Failed()) return error;

    // The handles are looked up again, because the mutex was released during the copy and either
    // one may have been closed in the meantime.
    Common::RecursiveMutexLocker hold(handle_mutex_);
    auto first = handles_.find(fh1);
    auto second = handles_.find(fh2);
    if (first == handles_.end() || second == handles_.end()) {
        // If either handle was closed, the copy stands and the swap reports success, only tracing
        // the case.
        Common::TraceError(Common::kTraceDebug, FileError(Common::FileErrorCode::InvalidUsage, "Swap", 456));
        return Common::Error();
    }
    // Only the paths move. path_counts_ needs no change, since each path still has exactly one
    // handle.
    std::swap(first->second.path, second->second.path);
    return Common::Error();
}

}  // namespace

std::unique_ptr<MountHandler> CreateMountHandler(std::unique_ptr<rio_dir> root,
                                                 std::shared_ptr<TaskManager> task_manager) {
    // A null task_manager is accepted: the handle queues and the create turns then get an empty
    // weak pointer.
    return std::make_unique<MountHandlerImpl>(std::move(root), std::move(task_manager));
}

}  // namespace Backend
}  // namespace Storage
}  // namespace Network
