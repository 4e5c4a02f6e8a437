#ifndef CORE_FILE_UNIX_POSIXSP_CLASSES_H
#define CORE_FILE_UNIX_POSIXSP_CLASSES_H

// The local implementation of the file interfaces, shared by the sources of
// core/file/unix/posixsp_*. Users go through posixsp.h and the interfaces.

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdint>
#include <string>
#include <utility>

#include "core/common/error.h"
#include "core/file/unix/posixsp.h"
#include "core/include/file/dir.h"
#include "core/include/file/file.h"
#include "core/include/file/ioctl.h"

// The source path of every error of the local files and directories; each
// raise site has its own fixed line, unique across these sources.
constexpr char kPosixSource[] = "core/file/unix/posixsp";

inline Common::ErrorLocation PosixSite(const char* function, std::uint32_t line) {
    return Common::MakeErrorLocation(kPosixSource, function, line);
}

// The catalogue message of a file code (null when no catalogue is loaded).
const char16_t* FileMessage(Common::ErrorCode code);

// MakePosixError with the catalogue message of code.
Common::Error PosixError(Common::ErrorCode code, const char* path1, const char* path2,
                         const char* function, std::uint32_t line);

// A file error with its catalogue message and no errno reason.
Common::Error PlainFileError(Common::ErrorCode code, const char* function, std::uint32_t line);

// Seconds and microseconds of a time in milliseconds since 1970.
inline timeval MillisecondsToTimeval(std::int64_t ms) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(ms / 1000);
    value.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return value;
}

// A file over one descriptor that it owns and gives back to the open-file
// registry when it is destroyed.
class posix_file final : public rio_file, public pread_file {
public:
    posix_file(int fd, bool lock_ranges) : fd_(fd), lock_ranges_(lock_ranges) {}
    ~posix_file() override;
    posix_file(const posix_file&) = delete;  // one owner of the descriptor

    void Read(void* buffer, std::uint64_t size, std::uint64_t* done) override;
    void LockShared(std::uint64_t offset, std::uint64_t length, bool wait) override;
    Common::Error Pread(void* buffer, std::uint64_t offset, std::uint64_t size,
                        std::uint64_t* done) override;
    void Write(const void* buffer, std::uint64_t size, std::uint64_t* done) override;
    void Flush() override;
    std::uint64_t Seek(std::int64_t offset) override;
    std::uint64_t SeekRelative(std::int64_t delta) override;
    std::uint64_t SeekEnd(std::int64_t offset) override;
    void Truncate(std::uint64_t size) override;
    void Lock(std::uint64_t offset, std::uint64_t length, bool wait) override;
    void Unlock(std::uint64_t offset, std::uint64_t length) override;
    void IOCTL(ioctl_request* request) override;

private:
    std::uint64_t SeekTo(std::int64_t offset, int whence, const char* function, std::uint32_t line);
    void SetAppendMode();
    void UserIoctl(local_user_ioctl_request& request);
    void GetSector(local_sector_request& request);
    void SetInodeFlags(inode_flags_request& request);
    void GetInodeFlags(inode_flags_request& request);
    void SetTimes(const local_file_times_request& request);
    void GetAllocationMap(local_allocation_map_request& request);

    int fd_;
    bool lock_ranges_;
};

// The directory watcher's record of a directory with notification on.
struct posix_watch_record;

// A local directory named by a narrow path. It holds no descriptor: each
// operation opens what it needs. Used by one thread at a time.
class posix_dir final : public rio_dir {
public:
    class stat_iterator;
    class iterator;
    class self_iterator;

    explicit posix_dir(std::string path) : path_(std::move(path)) {}
    // The directory watcher's view of a watched directory during a
    // notification: it shares the record over a reference that was taken
    // for it and that its destructor gives back.
    posix_dir(std::string path, posix_watch_record* shared_record)
        : path_(std::move(path)), watch_record_(shared_record) {}
    ~posix_dir() override;
    posix_dir(const posix_dir&) = delete;  // one reference per watch record
    posix_dir& operator=(const posix_dir&) = delete;

    const std::string& path() const { return path_; }

    i_file* OpenI(const char16_t* name, bool lock_ranges) override;
    i_file* OpenI(i_dir::iterator* entry, bool lock_ranges) override;
    i_file* OpenI(file_identifier* id, bool lock_ranges) override;
    rio_dir* OpenDir(const char16_t* name) override;
    rio_dir* OpenDir(i_dir::iterator* entry) override;
    rio_dir* OpenDir(file_identifier* id) override;
    rio_dir* OpenParentOf(const char16_t*& path) override;
    rio_dir* OpenSpecialDir(std::uint32_t folder_id) override;
    i_dir::iterator* GetIterator() override;
    i_dir::iterator* GetIterator(const char16_t* name) override;
    i_dir::iterator* GetIterator(file_identifier* id) override;
    i_dir::iterator* GetSelfIterator() override;
    const char16_t* GetFullPath() override;
    std::uint32_t CompareDir(i_dir* other) override;
    std::int32_t CompareIdentifiers(file_identifier* a, file_identifier* b) override;
    std::uint32_t GetDirType() override;
    void GetDriveSize(std::uint64_t* total, std::uint64_t* free, std::uint64_t* available) override;
    bool IsSeparator(char16_t unit) override;
    char16_t GetSeparator() override;
    std::uint32_t GetDirFlag() override;
    void IOCTL(ioctl_request* request) override;
    void EnableNotification(directory_listener* listener) override;
    void RearmNotification() override;

    ro_file* OpenO(const char16_t* name, bool lock_ranges) override;
    ro_file* OpenO(i_dir::iterator* entry, bool lock_ranges) override;
    ro_file* OpenO(file_identifier* id, bool lock_ranges) override;
    void Remove(const char16_t* name) override;
    void Rename(const char16_t* from, const char16_t* to) override;
    void CreateHardLink(const char16_t* link, const char16_t* target) override;
    void CreateSymLink(const char16_t* link, const char16_t* target) override;
    void CreateDir(const char16_t* name, const access_rights* rights) override;
    void RemoveDir(const char16_t* name) override;
    void SetAccessRights(const char16_t* name, const access_rights* rights) override;
    void SetUnixPermissions(const char16_t* name, std::uint32_t mode) override;
    void SetUnixOwner(const char16_t* name, std::uint32_t uid, std::uint32_t gid) override;
    void CreateDeviceNode(const char16_t* name, std::uint32_t type, std::uint32_t mode,
                          std::uint32_t major, std::uint32_t minor) override;

    rio_file* OpenIO(const char16_t* name, bool lock_ranges) override;
    rio_file* OpenIO(i_dir::iterator* entry, bool lock_ranges) override;
    rio_file* OpenIO(file_identifier* id, bool lock_ranges) override;
    rio_file* CreateIO(const char16_t* name, bool lock_ranges, const access_rights* rights) override;

    // Opens the file at path through the open-file registry. Without
    // lock_ranges the whole file is locked at once (exclusive unless read
    // only) and a requested truncation waits until the lock is held, so a
    // refused open leaves the file alone.
    posix_file* Open(const std::string& path, int flags, bool lock_ranges, unsigned permission);

private:
    // The narrow path of a name, an iterator's entry or an identifier's entry.
    // By name: empty when a non-empty name cannot be converted. The other two
    // answer false (with 0x40007 stored) when there is no entry.
    void GetPath(const char16_t* name, std::string& out);
    bool GetPath(i_dir::iterator* entry, std::string& out);
    bool GetPath(file_identifier* id, std::string& out);
    // Stores the iterator's error in this directory; answers the iterator, or
    // null (releasing it) when the error is not success.
    i_dir::iterator* HandOver(stat_iterator* iterator);
    void SetEntryTimes(const local_entry_times_request& request);
    void GetDevicePath(local_device_path_request& request);

    std::string path_;
    std::u16string full_path_;
    posix_watch_record* watch_record_ = nullptr;  // null: notification off
};

// What both local iterators share: the getters, answered from an lstat of
// the current entry.
class posix_dir::stat_iterator : public i_dir::iterator {
public:
    file_identifier* GetIdentifier() override;
    const char16_t* GetName() override;
    std::uint64_t GetSize() override;
    std::uint64_t GetAllocatedSize() override;
    std::uint32_t GetType() override;
    std::int64_t GetModificationTime() override;
    std::int64_t GetChangeTime() override;
    std::int64_t GetAccessTime() override;
    std::uint32_t GetMode() override;
    bool IsHidden() override;
    std::uint32_t GetUid() override;
    std::uint32_t GetGid() override;
    std::uint32_t GetLinkCount() override;
    std::uint32_t GetDeviceMajor() override;
    std::uint32_t GetDeviceMinor() override;
    std::uint64_t GetInode() override;
    const char16_t* GetSymLinkTarget() override;

    // The narrow name of the current entry, null when there is none.
    virtual const char* GetNarrowName() = 0;
    // Brings the status of the current entry up to date; every getter calls
    // it first, and answers its on-error value when the error is then set.
    virtual void StatFile() = 0;

protected:
    // Forgets everything read about the current entry.
    void ClearEntry();
    // lstat of the entry at path.
    void DoStat(const std::string& path);
    bool StatDone() const { return stat_done_; }
    std::uint32_t TypeFromMode();

private:
    bool HasStatus();

    std::u16string name_;
    bool name_done_ = false;
    std::u16string link_target_;
    bool stat_done_ = false;
    struct stat64 status_ {};
    std::string link_path_;
    int link_state_ = 0;  // 0 not read, 1 read, -1 failed
};

// Walks a directory, skipping "." and "..".
class posix_dir::iterator final : public posix_dir::stat_iterator {
public:
    // Takes over the stream and stands on the first entry.
    iterator(const std::string& directory, DIR* stream);
    ~iterator() override;
    iterator(const iterator&) = delete;
    iterator& operator=(const iterator&) = delete;

    void Next() override;
    std::uint32_t GetType() override;
    const char* GetNarrowName() override;
    void StatFile() override;

private:
    std::string directory_;  // with a trailing '/' unless it is "/"
    DIR* stream_;
    const struct dirent64* current_ = nullptr;
};

// Describes one named path; never moves.
class posix_dir::self_iterator final : public posix_dir::stat_iterator {
public:
    explicit self_iterator(const std::string& path);

    void Next() override;
    const char* GetNarrowName() override;
    void StatFile() override;

private:
    std::string entry_name_;
    bool stat_succeeded_ = false;
};

#endif
