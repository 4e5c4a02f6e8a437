/*
 * Serves one directory of a store through the host's directory interface, with '/' as the only
 * separator. Each method joins the directory's normalized path with the given name and hands the
 * work to the shared Environment. A thrown Common::Error becomes last_error() plus a null or false
 * answer; other exceptions pass through. Listings fetched from the environment are merged into
 * cache_, which steps through them and can look up single leaves. Iterators come from
 * MakeIterator, and only those over this directory itself can advance, by calling back into
 * DoGetNext.
 */
#include "core/network/storage/common/dir.h"

#include <utility>

#include "core/network/storage/common/dir_error.h"
#include "core/network/storage/common/dir_path.h"
#include "core/network/storage/common/file_lock.h"
#include "core/network/storage/common/file_open.h"
#include "core/network/storage/common/rest/environment.h"

namespace Network {
namespace Storage {

namespace {

constexpr std::uint32_t kDirType = 132;
constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};
// The mount's root path, which is never made or removed through a directory.
constexpr char16_t kRoot[] = u"/";

// The directory itself, as the name "/" describes it.
constexpr DirEntry kSelfEntry{kEntryDirectory, 0, 0, 0};

}  // namespace

// No request is made: the path is only normalized, and full_path_ keeps it with a trailing '/' for
// GetFullPath.
PosixDir::PosixDir(std::shared_ptr<Environment> environment, const std::u16string& path)
    : path_(NormalizeDirectoryPath(path)),
      full_path_(WithTrailingSlash(path_)),
      environment_(std::move(environment)) {}

PosixDir::~PosixDir() = default;

// Catches only Common::Error, storing it in last_error() and answering false; success answers true
// without clearing last_error(), so callers that need a clean state reset it first.
template <typename Operation>
bool PosixDir::Guarded(Operation operation) {
    try {
        operation();
        return true;
    } catch (const Common::Error& error) {
        last_error() = error;
        return false;
    }
}

// Names and entries.

std::u16string PosixDir::FilePath(const char16_t* name) const {
    // A name that NamesDirectory accepts keeps a trailing '/' on its path, so the LastComponent
    // checks below find no file name and refuse it.
    std::u16string path = MakeFullPath(path_, name);
    if (NamesDirectory(name)) path = WithTrailingSlash(std::move(path));
    return path;
}

bool PosixDir::EntryPath(iterator* entry, std::u16string& path) {
    // Only iterators made by this class carry a full path; any other kind gives InvalidUsage.
    auto* ours = dynamic_cast<Iterator*>(entry);
    if (ours == nullptr) {
        last_error() = DirError(Common::FileErrorCode::InvalidUsage, "EntryPath", 140);
        return false;
    }
    path = ours->GetFullPath();
    return true;
}

bool PosixDir::EntryPath(file_identifier* id, std::u16string& path) {
    auto* ours = dynamic_cast<Identifier*>(id);
    if (ours == nullptr) {
        last_error() = DirError(Common::FileErrorCode::InvalidUsage, "EntryPath", 150);
        return false;
    }
    path = ours->GetPath();
    return true;
}

// Listing and look-up.

DirectoryEntryMap PosixDir::FetchListing() {
    DirectoryEntryMap listing;
    // The environment fills the map, then DropUnlistableNames prunes it for this path before the
    // cache or a look-up sees it.
    environment_->ReadDirectory(path_, listing);
    DropUnlistableNames(listing, path_);
    return listing;
}

bool PosixDir::GetNext(std::u16string& name, DirEntry& entry) {
    // Fetched outside the cache's mutex: a listing may take many pages.
    if (name.empty()) cache_.Merge(FetchListing());
    // The callback looks a leaf up in the environment by its full path, for the cache to use while
    // it steps.
    return cache_.Next(name, entry, [this](const std::u16string& leaf) {
        return environment_->GetEntry(MakeFullPath(path_, leaf.c_str()));
    });
}

// Wraps GetNext for the iterator: the end becomes EndOfFile, and on the end or any Common::Error
// the name and entry are emptied so no stale entry is left.
Common::Error PosixDir::DoGetNext(std::u16string& name, DirEntry& entry) {
    Common::Error result;
    try {
        if (GetNext(name, entry)) return Common::Error();
        result = DirError(Common::FileErrorCode::EndOfFile, "DoGetNext", 105);
    } catch (const Common::Error& error) {
        result = error;
    }
    name.clear();
    entry = DirEntry();
    return result;
}

DirEntry PosixDir::GetExact(const std::u16string& name) {
    // The store is asked for the entry first; only NotFound falls back to the listing, and any
    // other error is rethrown.
    try {
        return environment_->GetEntry(MakeFullPath(path_, name.c_str()));
    } catch (const Common::Error& error) {
        if (error.Code() != Common::FileErrorCode::NotFound) throw;
    }
    // A directory usually has no object of its own: only a listing shows it.
    DirectoryEntryMap listing = FetchListing();
    const auto found = listing.find(name);
    // Only a listed directory is accepted this way: a name "docs" with no object of its own but a
    // directory "docs" in the listing is answered from the listing, which is also merged into
    // cache_.
    if (found != listing.end() && found->second.type == kEntryDirectory) {
        const DirEntry entry = found->second;
        cache_.Merge(std::move(listing));
        return entry;
    }
    DirError(Common::FileErrorCode::NotFound, "GetExact", 226).Throw();
}

// Answers through this directory when directory_path is its own path, else through a temporary
// PosixDir that dies on return; last_error() is cleared first, and a Common::Error gives null with
// the error kept.
i_dir::iterator* PosixDir::MakeIterator(const std::u16string& directory_path, const std::u16string& name) {
    last_error() = Common::Error();
    try {
        const bool own = directory_path == path_;
        std::unique_ptr<PosixDir> temporary;
        if (!own) temporary = std::make_unique<PosixDir>(environment_, directory_path);
        PosixDir& answering = own ? *this : *temporary;
        std::u16string current = name;
        DirEntry entry;
        if (!name.empty()) {
            // The name "/" is described by kSelfEntry without asking the store.
            entry = name == kRoot ? kSelfEntry : answering.GetExact(name);
        } else {
            // Nothing listed leaves the name empty: the iterator is made at
            // its end.
            answering.GetNext(current, entry);
        }
        Iterator::Step step;
        // Only an iterator over this directory that is not describing the root gets a step; any
        // other cannot advance, since its temporary answering directory is gone by then.
        if (own && current != kRoot) {
            step = [this](std::u16string& next, DirEntry& next_entry) { return DoGetNext(next, next_entry); };
        }
        return new Iterator(current, entry, std::move(step), WithTrailingSlash(directory_path));
    } catch (const Common::Error& error) {
        last_error() = error;
        return nullptr;
    }
}

i_dir::iterator* PosixDir::GetIterator() { return MakeIterator(path_, std::u16string()); }

i_dir::iterator* PosixDir::GetIterator(const char16_t* name) {
    // The name is joined to this directory and split into parent path and leaf, so the iterator is
    // made in the parent's terms.
    const auto parts = SplitPath(MakeFullPath(path_, name));
    // Only the root has no leaf: it is described as a directory, never
    // walked as if the name asked for its first entry.
    if (parts.second.empty()) return MakeIterator(kRoot, kRoot);
    return MakeIterator(parts.first, parts.second);
}

i_dir::iterator* PosixDir::GetIterator(file_identifier* id) {
    std::u16string path;
    if (!EntryPath(id, path)) return nullptr;
    return GetIterator(path.c_str());
}

i_dir::iterator* PosixDir::GetSelfIterator() {
    // The root has no parent and describes itself; any other directory is looked up by its last
    // component in its parent.
    if (path_ == kRoot) return MakeIterator(kRoot, kRoot);
    const auto parts = SplitPath(path_);
    return MakeIterator(parts.first, parts.second);
}

// Directories.

rio_dir* PosixDir::OpenDir(const char16_t* name) {
    // No request is made and nothing is checked: the new directory only holds the joined path.
    last_error() = Common::Error();
    return new PosixDir(environment_, MakeFullPath(path_, name));
}

rio_dir* PosixDir::OpenDir(iterator* entry) {
    std::u16string path;
    return EntryPath(entry, path) ? OpenDir(path.c_str()) : nullptr;
}

rio_dir* PosixDir::OpenDir(file_identifier* id) {
    std::u16string path;
    return EntryPath(id, path) ? OpenDir(path.c_str()) : nullptr;
}

// Splits at the last '/': for "a/b/c" it opens "a/b/" and, on success, advances path to "c"; a
// path without '/' (or null, read as empty) opens "." and leaves path as it was.
rio_dir* PosixDir::OpenParentOf(const char16_t*& path) {
    const std::u16string text = path != nullptr ? path : u"";
    const std::size_t slash = text.rfind(u'/');
    if (slash == std::u16string::npos) return OpenDir(u".");
    rio_dir* parent = OpenDir(text.substr(0, slash + 1).c_str());
    if (parent != nullptr) path += slash + 1;
    return parent;
}

const char16_t* PosixDir::GetFullPath() { return full_path_.c_str(); }

std::uint32_t PosixDir::CompareDir(i_dir* other) {
    auto* directory = dynamic_cast<PosixDir*>(other);
    // A directory of another class answers 2; otherwise CompareDirectoryPaths decides on the two
    // paths.
    if (directory == nullptr) return 2;
    return CompareDirectoryPaths(path_, directory->path_);
}

std::int32_t PosixDir::CompareIdentifiers(file_identifier* a, file_identifier* b) {
    auto* first = dynamic_cast<Identifier*>(a);
    auto* second = dynamic_cast<Identifier*>(b);
    // An identifier of another kind names nothing here.
    if (first == nullptr || second == nullptr) return 1;
    const int order = first->GetPath().compare(second->GetPath());
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

std::uint32_t PosixDir::GetDirType() { return kDirType; }

void PosixDir::GetDriveSize(std::uint64_t* total, std::uint64_t* free, std::uint64_t* available) {
    std::uint64_t sizes[3] = {0, 0, 0};
    // On a Common::Error all three sizes become all ones and last_error() keeps the error; the
    // three outputs are written in every case.
    if (!Guarded([&] { environment_->GetDriveSize(sizes[0], sizes[1], sizes[2]); })) {
        sizes[0] = sizes[1] = sizes[2] = kAllOnes;
    }
    *total = sizes[0];
    *free = sizes[1];
    *available = sizes[2];
}

bool PosixDir::IsSeparator(char16_t unit) { return unit == u'/'; }

char16_t PosixDir::GetSeparator() { return u'/'; }

// The mount's root is the account or the home path's container: it is
// neither made nor removed through the mount.
void PosixDir::CreateDir(const char16_t* name, const access_rights*) {
    const std::u16string path = MakeFullPath(path_, name);
    // "/" answers AlreadyExists with no request; any other path leaves last_error() as the
    // request's result, cleared on success.
    if (path == kRoot) {
        last_error() = DirError(Common::FileErrorCode::AlreadyExists, "CreateDir", 452);
        return;
    }
    Common::Error result;
    try {
        environment_->MakeDirectory(path);
    } catch (const Common::Error& error) {
        result = error;
    }
    last_error() = result;
}

void PosixDir::RemoveDir(const char16_t* name) {
    const std::u16string path = MakeFullPath(path_, name);
    // "/" answers AccessDenied with no request; any other path leaves last_error() as the
    // request's result.
    if (path == kRoot) {
        last_error() = DirError(Common::FileErrorCode::AccessDenied, "RemoveDir", 463);
        return;
    }
    Common::Error result;
    try {
        environment_->RemoveDirectory(path);
    } catch (const Common::Error& error) {
        result = error;
    }
    last_error() = result;
}

// Files.

ri_file* PosixDir::OpenForRead(const std::u16string& path, bool lock_ranges) {
    last_error() = Common::Error();
    // A path with an empty last component names no file and fails at once.
    if (LastComponent(path).empty()) {
        last_error() = DirError(Common::FileErrorCode::OpenFailed, "OpenForRead", 481);
        return nullptr;
    }
    std::unique_ptr<ri_file> file;
    // On a Common::Error file stays null, so the release answers null with last_error() set.
    Guarded([&] { file = MakeRIFile(environment_, path, lock_ranges); });
    return file.release();
}

rio_file* PosixDir::OpenForReadAppend(const std::u16string& path, FileOpening opening, bool lock_ranges) {
    last_error() = Common::Error();
    if (LastComponent(path).empty()) {
        // Asking to create such a path is NotSupported; opening an existing one is OpenFailed.
        last_error() = opening != FileOpening::kExisting
                           ? DirError(Common::FileErrorCode::NotSupported, "OpenForReadAppend", 499)
                           : DirError(Common::FileErrorCode::OpenFailed, "OpenForReadAppend", 506);
        return nullptr;
    }
    std::unique_ptr<rio_file> file;
    Guarded([&] { file = MakeRIOFile(environment_, path, lock_ranges, opening); });
    return file.release();
}

i_file* PosixDir::OpenI(const char16_t* name, bool lock_ranges) { return OpenForRead(FilePath(name), lock_ranges); }

i_file* PosixDir::OpenI(iterator* entry, bool lock_ranges) {
    std::u16string path;
    return EntryPath(entry, path) ? OpenForRead(path, lock_ranges) : nullptr;
}

i_file* PosixDir::OpenI(file_identifier* id, bool lock_ranges) {
    std::u16string path;
    return EntryPath(id, path) ? OpenForRead(path, lock_ranges) : nullptr;
}

// Write-only opens are served by the read-append file, under the same rules for an existing file.
ro_file* PosixDir::OpenO(const char16_t* name, bool lock_ranges) { return OpenIO(name, lock_ranges); }

ro_file* PosixDir::OpenO(iterator* entry, bool lock_ranges) { return OpenIO(entry, lock_ranges); }

ro_file* PosixDir::OpenO(file_identifier* id, bool lock_ranges) { return OpenIO(id, lock_ranges); }

rio_file* PosixDir::OpenIO(const char16_t* name, bool lock_ranges) {
    return OpenForReadAppend(FilePath(name), FileOpening::kExisting, lock_ranges);
}

rio_file* PosixDir::OpenIO(iterator* entry, bool lock_ranges) {
    std::u16string path;
    return EntryPath(entry, path) ? OpenForReadAppend(path, FileOpening::kExisting, lock_ranges) : nullptr;
}

rio_file* PosixDir::OpenIO(file_identifier* id, bool lock_ranges) {
    std::u16string path;
    return EntryPath(id, path) ? OpenForReadAppend(path, FileOpening::kExisting, lock_ranges) : nullptr;
}

rio_file* PosixDir::CreateIO(const char16_t* name, bool lock_ranges, const access_rights*) {
    return OpenForReadAppend(FilePath(name), FileOpening::kCreate, lock_ranges);
}

rio_file* PosixDir::CreateNewIO(const char16_t* name, bool lock_ranges) {
    return OpenForReadAppend(FilePath(name), FileOpening::kCreateNew, lock_ranges);
}

void PosixDir::Remove(const char16_t* name) {
    last_error() = Common::Error();
    const std::u16string path = FilePath(name);
    // A path with an empty last component answers DeleteFailed with no request.
    if (LastComponent(path).empty()) {
        last_error() = DirError(Common::FileErrorCode::DeleteFailed, "Remove", 407);
        return;
    }
    Guarded([&] { environment_->RemoveFile(path); });
}

void PosixDir::Rename(const char16_t* from, const char16_t* to) {
    last_error() = Common::Error();
    const std::u16string source = FilePath(from);
    // A source with an empty last component names no file and is refused.
    if (LastComponent(source).empty()) {
        last_error() = DirError(Common::FileErrorCode::NotSupported, "Rename", 424);
        return;
    }
    const std::u16string target = MakeFullPath(path_, to);
    // A target that can only name a directory would lose its '/' here and
    // land on a file of the directory's name; the root alone is let through.
    if (NamesDirectory(to) && target != kRoot) {
        last_error() = DirError(Common::FileErrorCode::NotSupported, "Rename", 431);
        return;
    }
    // A target that resolves to the root stands for the source's name there.
    const std::u16string compared = LastComponent(target).empty() ? target + LastComponent(source) : target;
    if (compared == source) {
        last_error() = DirError(Common::FileErrorCode::RenameFailed, "Rename", 438);
        return;
    }
    Guarded([&] { environment_->RenameFile(source, target); });
}

std::unique_ptr<PosixDir> MakePosixDir(std::shared_ptr<Environment> environment, const std::u16string& path) {
    return std::make_unique<PosixDir>(std::move(environment), path);
}

}  // namespace Storage
}  // namespace Network
