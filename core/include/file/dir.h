#ifndef CORE_INCLUDE_FILE_DIR_H
#define CORE_INCLUDE_FILE_DIR_H

// The directory interfaces. Names and paths are NUL-terminated UTF-16,
// resolved relative to the directory they are given to. Objects returned by
// open, create, iterator and clone operations are new and owned by the
// caller; null means failure, with the error stored in the object asked.
// Times are milliseconds since 1970 (0: not available).

#include <cstdint>
#include <utility>

#include "core/common/file_object.h"
#include "core/include/file/file.h"

// The kind of an entry.
enum entry_type : std::uint32_t {
    entry_regular = 0,
    entry_char_device = 1,
    entry_block_device = 2,
    entry_fifo = 3,
    entry_socket = 4,
    entry_symlink = 5,
    entry_directory = 128,
    entry_not_yet_read = 137,  // the storage directory, before an entry's kind is read
};

// Optional record of create and access-rights calls (null: the
// implementation's defaults, 0644 for files and 0755 for directories).
struct access_rights {
    std::uint32_t attributes;
    std::uint32_t permissions;
};

// Names one entry of a directory.
class file_identifier {
public:
    virtual ~file_identifier();
    virtual file_identifier* Clone() const = 0;
};

// The file library's identifier: a name and optional extra bytes in one
// shared, reference-counted block.
class the_identifier final : public file_identifier {
public:
    // A null name counts as empty.
    the_identifier(const char16_t* name, const char* bytes, std::uint32_t byte_count);
    ~the_identifier() override;
    the_identifier(const the_identifier&) = delete;
    the_identifier& operator=(const the_identifier&) = delete;

    file_identifier* Clone() const override;
    const char16_t* name() const;
    // Null when there are none.
    const char* bytes() const;

    struct block;  // the shared storage

private:
    explicit the_identifier(block* shared);
    block* block_;
};

// Receives change notifications of a watched directory.
class directory_listener;

class i_dir : public virtual file_object {
public:
    class iterator;
    // Resolves symbolic links for ResolveSymLinks.
    class resolver {
    public:
        virtual ~resolver();
        virtual void* Resolve() = 0;
    };

    virtual i_file* OpenI(const char16_t* name, bool lock_ranges) = 0;
    virtual i_file* OpenI(iterator* entry, bool lock_ranges) = 0;
    virtual i_file* OpenI(file_identifier* id, bool lock_ranges) = 0;
    virtual i_dir* OpenDir(const char16_t* name) = 0;
    virtual i_dir* OpenDir(iterator* entry) = 0;
    virtual i_dir* OpenDir(file_identifier* id) = 0;
    // The directory that holds the path's last component; on success path is
    // advanced to that component. Without a separator: OpenDir(".").
    virtual i_dir* OpenParentOf(const char16_t*& path) = 0;
    virtual i_dir* OpenSelf();                              // default: null
    virtual i_dir* OpenSpecialDir(std::uint32_t folder_id);  // default: 0x4000e
    virtual iterator* GetIterator() = 0;
    virtual iterator* GetIterator(const char16_t* name) = 0;
    virtual iterator* GetIterator(file_identifier* id) = 0;
    virtual iterator* GetSelfIterator() = 0;
    virtual const char16_t* GetFullPath();  // default: null
    // 0 same directory, 1 other lies inside this one, 2 unrelated.
    virtual std::uint32_t CompareDir(i_dir* other) = 0;
    // 0 when both name the same entry.
    virtual std::int32_t CompareIdentifiers(file_identifier* a, file_identifier* b) = 0;
    virtual std::uint32_t GetDirType();  // default 137
    // Default: all 0 and 0x4000e.
    virtual void GetDriveSize(std::uint64_t* total, std::uint64_t* free, std::uint64_t* available);
    // Default: an empty label (when size is not 0) and 0x4000e.
    virtual void GetVolumeLabel(char16_t* buffer, std::uint32_t size);
    virtual bool IsSeparator(char16_t unit);  // default '\' and '/'
    virtual char16_t GetSeparator();          // default '\'
    virtual std::uint32_t GetDirFlag();       // default 0
    void IOCTL(ioctl_request* request) override;  // default 0x4000e, for every face
    virtual void EnableNotification(directory_listener* listener);  // default 0x4000e
    virtual void RearmNotification();                                // default nothing
    virtual std::pair<i_dir*, void*> ResolveSymLinks(resolver* resolver);
    virtual std::uint64_t Reserved26();
    virtual std::pair<std::uint64_t, std::uint64_t> Reserved27();
    virtual std::uint64_t Reserved28();
    ~i_dir() override;
};

// One directory entry at a time. Getters read the current entry; pointers
// they answer stay valid until the next Next or the iterator's end.
class i_dir::iterator : public virtual file_object {
public:
    ~iterator() override;
    // Past the last entry the iterator stores 0x40002.
    virtual void Next() = 0;
    virtual file_identifier* GetIdentifier() = 0;
    virtual const char16_t* GetName() = 0;
    virtual void* Reserved5();
    virtual const char16_t* Reserved6();
    virtual std::uint64_t Reserved7();
    virtual std::uint64_t GetSize() = 0;
    virtual std::uint64_t GetAllocatedSize();  // default GetSize
    virtual std::uint32_t GetType() = 0;       // an entry_type
    virtual std::int64_t GetModificationTime();
    virtual std::int64_t GetChangeTime();
    virtual std::int64_t GetCreationTime();
    virtual std::int64_t GetAccessTime();
    virtual std::uint32_t GetAttributes();  // default 0xFFFFFFFF (none known)
    virtual std::uint32_t GetMode();        // default 0xFFFFFFFF
    virtual bool IsHidden();
    virtual std::uint32_t GetUid();  // default 0xFFFFFFFF
    virtual std::uint32_t GetGid();  // default 0xFFFFFFFF
    virtual std::uint64_t Reserved20();
    virtual std::uint32_t GetLinkCount();  // default 1
    virtual std::uint32_t GetDeviceMajor();
    virtual std::uint32_t GetDeviceMinor();
    virtual std::uint32_t Reserved24();  // default 1
    virtual std::uint64_t GetInode();
    virtual const char16_t* GetSymLinkTarget();  // default null
};

class si_dir : public i_dir {
public:
    si_dir* OpenSpecialDir(std::uint32_t folder_id) override;  // default 0x4000e
};

class ri_dir : public si_dir {
public:
    ri_dir* OpenSpecialDir(std::uint32_t folder_id) override;  // default 0x4000e
};

class o_dir : public virtual file_object {
public:
    virtual o_file* OpenO(const char16_t* name, bool lock_ranges) = 0;
    virtual void Remove(const char16_t* name) = 0;
    virtual void Rename(const char16_t* from, const char16_t* to) = 0;
    virtual void CreateHardLink(const char16_t* link, const char16_t* target);  // default 0x4000e
    virtual void CreateSymLink(const char16_t* link, const char16_t* target);   // default 0x4000e
    virtual void CreateDir(const char16_t* name, const access_rights* rights) = 0;
    virtual void RemoveDir(const char16_t* name) = 0;
    virtual void SetAccessRights(const char16_t* name, const access_rights* rights);  // 0x4000e
    virtual void SetDOSAttributes(const char16_t* name, std::uint32_t attributes);    // 0x4000e
    virtual void SetUnixPermissions(const char16_t* name, std::uint32_t mode);       // 0x4000e
    virtual void SetUnixOwner(const char16_t* name, std::uint32_t uid, std::uint32_t gid);
    virtual void CreateDeviceNode(const char16_t* name, std::uint32_t type, std::uint32_t mode,
                                  std::uint32_t major, std::uint32_t minor);  // 0x4000e
    void IOCTL(ioctl_request* request) override;                             // 0x4000e
    virtual o_file* CreateO(const char16_t* name, bool lock_ranges, const access_rights* rights) = 0;
    virtual o_dir* OpenDirO(const char16_t* name) = 0;
    virtual o_dir* OpenParentOfO(const char16_t*& path) = 0;
    ~o_dir() override;
};

class ro_dir : public o_dir {};

class rio_dir : public ri_dir, public ro_dir {
public:
    using i_dir::OpenI;

    rio_dir* OpenDir(const char16_t* name) override = 0;
    rio_dir* OpenDir(iterator* entry) override = 0;
    rio_dir* OpenDir(file_identifier* id) override = 0;
    rio_dir* OpenParentOf(const char16_t*& path) override = 0;
    // OpenDir(".").
    rio_dir* OpenSelf() override;
    rio_dir* OpenSpecialDir(std::uint32_t folder_id) override;  // default 0x4000e

    ro_file* OpenO(const char16_t* name, bool lock_ranges) override = 0;
    virtual ro_file* OpenO(iterator* entry, bool lock_ranges) = 0;
    virtual ro_file* OpenO(file_identifier* id, bool lock_ranges) = 0;
    virtual rio_file* OpenIO(const char16_t* name, bool lock_ranges) = 0;
    virtual rio_file* OpenIO(iterator* entry, bool lock_ranges) = 0;
    virtual rio_file* OpenIO(file_identifier* id, bool lock_ranges) = 0;
    virtual rio_file* CreateIO(const char16_t* name, bool lock_ranges,
                               const access_rights* rights) = 0;
    // CreateIO, answered as its output face.
    o_file* CreateO(const char16_t* name, bool lock_ranges, const access_rights* rights) override;
    // OpenDir and OpenParentOf, answered as the output face.
    o_dir* OpenDirO(const char16_t* name) override;
    o_dir* OpenParentOfO(const char16_t*& path) override;

    // One body for the input, output and base faces: 0x4000e.
    void IOCTL(ioctl_request* request) override;
};

#endif
