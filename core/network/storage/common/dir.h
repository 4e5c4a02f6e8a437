#ifndef CORE_NETWORK_STORAGE_COMMON_DIR_H
#define CORE_NETWORK_STORAGE_COMMON_DIR_H

#include <cstdint>
#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/include/file/dir.h"
#include "core/network/storage/common/dir_cache.h"
#include "core/network/storage/common/dir_entry.h"
#include "core/network/storage/common/dir_iterator.h"
#include "core/network/storage/common/exclusive_create_dir.h"

namespace Network {
namespace Storage {

class Environment;
enum class FileOpening;

// One directory of the object store behind the read-write directory
// interface. Names resolve against the directory's absolute path
// (MakeFullPath); listings come from the environment and stay in the
// object's cache (ListingCache), which a whole-directory walk refreshes and
// completes entry by entry. Files open through the stored-file adapters;
// removal, renaming and sub-directories map onto the environment's path
// operations. A name that can only name a directory (NamesDirectory) never
// opens, removes or renames a file.
//
// Every failure is kept as the sticky error of the object asked (the
// directory, or during a walk the iterator); no Common::Error leaves an
// operation. One thread at a time per object; the cache alone is guarded.
// Iterators made by a directory must be destroyed before it.
class PosixDir final : public rio_dir, public ExclusiveCreateDir {
public:
    PosixDir(std::shared_ptr<Environment> environment, const std::u16string& path);
    ~PosixDir() override;
    PosixDir(const PosixDir&) = delete;
    PosixDir& operator=(const PosixDir&) = delete;

    i_file* OpenI(const char16_t* name, bool lock_ranges) override;
    i_file* OpenI(iterator* entry, bool lock_ranges) override;
    i_file* OpenI(file_identifier* id, bool lock_ranges) override;
    // Sends nothing: a directory that does not exist shows at its listing.
    rio_dir* OpenDir(const char16_t* name) override;
    rio_dir* OpenDir(iterator* entry) override;
    rio_dir* OpenDir(file_identifier* id) override;
    rio_dir* OpenParentOf(const char16_t*& path) override;
    // Fetches a fresh listing; an empty directory gives an iterator already
    // at its end (0x40002), which is no error of the directory.
    iterator* GetIterator() override;
    // One entry: an object, a directory that only a listing shows, or the
    // root itself when the name resolves to it.
    iterator* GetIterator(const char16_t* name) override;
    iterator* GetIterator(file_identifier* id) override;
    iterator* GetSelfIterator() override;
    // The path with a trailing '/'.
    const char16_t* GetFullPath() override;
    std::uint32_t CompareDir(i_dir* other) override;
    std::int32_t CompareIdentifiers(file_identifier* a, file_identifier* b) override;
    std::uint32_t GetDirType() override;
    // The environment's answer; on failure all three are all-ones.
    void GetDriveSize(std::uint64_t* total, std::uint64_t* free, std::uint64_t* available) override;
    bool IsSeparator(char16_t unit) override;
    char16_t GetSeparator() override;

    ro_file* OpenO(const char16_t* name, bool lock_ranges) override;
    ro_file* OpenO(iterator* entry, bool lock_ranges) override;
    ro_file* OpenO(file_identifier* id, bool lock_ranges) override;
    rio_file* OpenIO(const char16_t* name, bool lock_ranges) override;
    rio_file* OpenIO(iterator* entry, bool lock_ranges) override;
    rio_file* OpenIO(file_identifier* id, bool lock_ranges) override;
    // The creation record is ignored.
    rio_file* CreateIO(const char16_t* name, bool lock_ranges, const access_rights* rights) override;
    // The store makes the file's object only where there is none
    // (Environment::OpenNewFile).
    rio_file* CreateNewIO(const char16_t* name, bool lock_ranges) override;
    void Remove(const char16_t* name) override;
    void Rename(const char16_t* from, const char16_t* to) override;
    void CreateDir(const char16_t* name, const access_rights* rights) override;
    void RemoveDir(const char16_t* name) override;

    const std::u16string& path() const { return path_; }

private:
    // The iterator's step: the entry after name, 0x40002 at the end.
    Common::Error DoGetNext(std::u16string& name, DirEntry& entry);
    // The entry after name; an empty name first refreshes the cache.
    bool GetNext(std::u16string& name, DirEntry& entry);
    // One entry by name: the object, else a directory of a fresh listing.
    DirEntry GetExact(const std::u16string& name);
    DirectoryEntryMap FetchListing();
    iterator* MakeIterator(const std::u16string& directory_path, const std::u16string& name);

    // The path a file operation works on: a name that names a directory
    // keeps a trailing '/', so that its last component is empty.
    std::u16string FilePath(const char16_t* name) const;
    bool EntryPath(iterator* entry, std::u16string& path);
    bool EntryPath(file_identifier* id, std::u16string& path);
    ri_file* OpenForRead(const std::u16string& path, bool lock_ranges);
    rio_file* OpenForReadAppend(const std::u16string& path, FileOpening opening, bool lock_ranges);

    // Runs the operation; a Common::Error it throws becomes the sticky
    // error. True when it threw none.
    template <typename Operation>
    bool Guarded(Operation operation);

    const std::u16string path_;       // normalised
    const std::u16string full_path_;  // path_ with a trailing '/'
    const std::shared_ptr<Environment> environment_;
    ListingCache cache_;
};

// The directory of the store at the absolute path; "/" is the root.
std::unique_ptr<PosixDir> MakePosixDir(std::shared_ptr<Environment> environment, const std::u16string& path);

}  // namespace Storage
}  // namespace Network

#endif
