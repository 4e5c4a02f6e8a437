// A local directory: resolving names, opening entries and listing them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/statfs.h>

#include <cstring>
#include <new>

#include "core/file/path_error.h"
#include "core/file/unix/name_conversion.h"
#include "core/file/unix/posixsp_classes.h"

namespace {

using Common::FileErrorCode::OpenFailed;
using Common::FileErrorCode::ReadFailed;

// The narrow name that an identifier of this library carries, or null.
const char* IdentifierBytes(file_identifier* id) {
    // dynamic_cast gives null both for a null id and for an identifier of another class, so
    // callers see either case as a missing name and report OpenFailed.
    const auto* identifier = dynamic_cast<the_identifier*>(id);
    return identifier != nullptr ? identifier->bytes() : nullptr;
}

}  // namespace

// ---- names

void posix_dir::GetPath(const char16_t* name, std::string& out) {
    const std::string narrow = WideToNativePath(name);
    // An empty result from a non-empty name means the name could not be converted. An empty name
    // itself goes on and is joined to path_ as it is. This overload returns nothing, so callers
    // test for the empty path.
    if (narrow.empty() && name[0] != u'\0') {
        // Never the directory itself: the operation fails on the empty path.
        out.clear();
        return;
    }
    out = path_;
    NormalizePath(out, narrow.c_str());
    last_error() = Common::Error();
}

bool posix_dir::GetPath(i_dir::iterator* entry, std::string& out) {
    // Only iterators of this library that have not failed supply a narrow name. A foreign or
    // failed iterator, or a null name, gives OpenFailed and false, and out is left untouched.
    auto* local = dynamic_cast<stat_iterator*>(entry);
    const char* narrow = nullptr;
    if (local != nullptr && !local->failed()) narrow = local->GetNarrowName();
    if (narrow == nullptr) {
        last_error() = PlainFileError(OpenFailed, "GetPath", 510);
        return false;
    }
    out = path_;
    NormalizePath(out, narrow);
    last_error() = Common::Error();
    return true;
}

bool posix_dir::GetPath(file_identifier* id, std::string& out) {
    const char* narrow = IdentifierBytes(id);
    if (narrow == nullptr) {
        last_error() = PlainFileError(OpenFailed, "GetPath", 515);
        return false;
    }
    out = path_;
    NormalizePath(out, narrow);
    last_error() = Common::Error();
    return true;
}

// ---- files

i_file* posix_dir::OpenI(const char16_t* name, bool lock_ranges) {
    std::string path;
    GetPath(name, path);
    // Unlike the iterator and identifier overloads, nothing is checked here: the empty path from a
    // failed conversion is passed to Open as it is.
    return Open(path, O_RDONLY, lock_ranges, 0);
}

i_file* posix_dir::OpenI(i_dir::iterator* entry, bool lock_ranges) {
    std::string path;
    if (!GetPath(entry, path)) return nullptr;
    return Open(path, O_RDONLY, lock_ranges, 0);
}

i_file* posix_dir::OpenI(file_identifier* id, bool lock_ranges) {
    std::string path;
    if (!GetPath(id, path)) return nullptr;
    return Open(path, O_RDONLY, lock_ranges, 0);
}

ro_file* posix_dir::OpenO(const char16_t* name, bool lock_ranges) {
    std::string path;
    GetPath(name, path);
    return Open(path, O_WRONLY, lock_ranges, 0);
}

ro_file* posix_dir::OpenO(i_dir::iterator* entry, bool lock_ranges) {
    std::string path;
    if (!GetPath(entry, path)) return nullptr;
    return Open(path, O_WRONLY, lock_ranges, 0);
}

ro_file* posix_dir::OpenO(file_identifier* id, bool lock_ranges) {
    std::string path;
    if (!GetPath(id, path)) return nullptr;
    return Open(path, O_WRONLY, lock_ranges, 0);
}

rio_file* posix_dir::OpenIO(const char16_t* name, bool lock_ranges) {
    std::string path;
    GetPath(name, path);
    return Open(path, O_RDWR, lock_ranges, 0);
}

rio_file* posix_dir::OpenIO(i_dir::iterator* entry, bool lock_ranges) {
    std::string path;
    if (!GetPath(entry, path)) return nullptr;
    return Open(path, O_RDWR, lock_ranges, 0);
}

rio_file* posix_dir::OpenIO(file_identifier* id, bool lock_ranges) {
    std::string path;
    if (!GetPath(id, path)) return nullptr;
    return Open(path, O_RDWR, lock_ranges, 0);
}

rio_file* posix_dir::CreateIO(const char16_t* name, bool lock_ranges, const access_rights* rights) {
    std::string path;
    GetPath(name, path);
    // O_TRUNC makes Open report failures as CreateFailed, and when lock_ranges is false Open holds
    // the truncation back until the whole-file lock is taken. Without rights the file is opened
    // with mode 0644.
    return Open(path, O_RDWR | O_CREAT | O_TRUNC, lock_ranges,
                rights != nullptr ? rights->permissions : 0644);
}

// ---- directories

rio_dir* posix_dir::OpenDir(const char16_t* name) {
    std::string path;
    GetPath(name, path);
    if (path.empty()) {
        // A directory with an empty path would resolve every name against
        // the process's working directory.
        last_error() = PlainFileError(OpenFailed, "OpenDir", 520);
        return nullptr;
    }
    rio_dir* dir = MakeLocalDir(path);
    if (dir == nullptr) last_error() = PlainFileError(Common::FileErrorCode::OutOfMemory, "OpenDir", 522);
    return dir;
}

rio_dir* posix_dir::OpenDir(i_dir::iterator* entry) {
    std::string path;
    if (!GetPath(entry, path)) return nullptr;
    rio_dir* dir = MakeLocalDir(path);
    if (dir == nullptr) last_error() = PlainFileError(Common::FileErrorCode::OutOfMemory, "OpenDir", 524);
    return dir;
}

rio_dir* posix_dir::OpenDir(file_identifier* id) {
    std::string path;
    if (!GetPath(id, path)) return nullptr;
    rio_dir* dir = MakeLocalDir(path);
    if (dir == nullptr) last_error() = PlainFileError(Common::FileErrorCode::OutOfMemory, "OpenDir", 526);
    return dir;
}

rio_dir* posix_dir::OpenParentOf(const char16_t*& path) {
    const char16_t* last_slash = nullptr;
    // The last '/' splits the name. For "a/b/c" the parent passed to OpenDir is "a/b/", with the
    // slash kept, and path is moved on to "c".
    for (const char16_t* unit = path; *unit != u'\0'; ++unit) {
        if (*unit == u'/') last_slash = unit;
    }
    // A name with no slash lies in this directory itself, so "." is opened and path is left as it
    // was.
    if (last_slash == nullptr) return OpenDir(u".");
    const std::u16string parent(path, static_cast<std::size_t>(last_slash - path) + 1);
    rio_dir* dir = OpenDir(parent.c_str());
    // path is advanced only on success, so a failed call leaves the caller's name whole.
    if (dir != nullptr) path = last_slash + 1;
    return dir;
}

// ---- iterators

i_dir::iterator* posix_dir::HandOver(stat_iterator* iterator) {
    // The iterator's error is moved into this directory's. If it shows a failure, the iterator is
    // deleted here and null is returned; otherwise the caller gets the iterator.
    last_error() = Common::Error::TakeError(iterator->last_error());
    if (failed()) {
        delete iterator;
        return nullptr;
    }
    return iterator;
}

i_dir::iterator* posix_dir::GetIterator() {
    DIR* stream = ::opendir(path_.c_str());
    if (stream == nullptr) {
        last_error() = PosixError(OpenFailed, path_.c_str(), nullptr, "GetIterator", 550);
        return nullptr;
    }
    try {
        // If this allocation throws, the stream is closed below, because no iterator was built to
        // take it.
        i_dir::iterator* walk = new iterator(path_, stream);
        last_error() = Common::Error();
        return walk;
    } catch (const std::bad_alloc&) {
        ::closedir(stream);
        last_error() = PlainFileError(Common::FileErrorCode::OutOfMemory, "GetIterator", 552);
        return nullptr;
    }
}

i_dir::iterator* posix_dir::GetIterator(const char16_t* name) {
    std::string path;
    GetPath(name, path);
    // This is checked before allocating, so a name that could not be converted never reaches
    // self_iterator.
    if (path.empty()) {
        last_error() = PlainFileError(OpenFailed, "GetIterator", 555);
        return nullptr;
    }
    try {
        return HandOver(new self_iterator(path));
    } catch (const std::bad_alloc&) {
        last_error() = PlainFileError(Common::FileErrorCode::OutOfMemory, "GetIterator", 556);
        return nullptr;
    }
}

i_dir::iterator* posix_dir::GetIterator(file_identifier* id) {
    const char* narrow = IdentifierBytes(id);
    if (narrow == nullptr) {
        last_error() = PlainFileError(OpenFailed, "GetIterator", 557);
        return nullptr;
    }
    try {
        std::string path = path_;
        // A slash is added only after a path longer than one character. So "/a" with "x" gives
        // "/a/x", and the root "/" gives "/x" rather than "//x".
        if (path.size() > 1) path += '/';
        path += narrow;
        return HandOver(new self_iterator(path));
    } catch (const std::bad_alloc&) {
        last_error() = PlainFileError(Common::FileErrorCode::OutOfMemory, "GetIterator", 558);
        return nullptr;
    }
}

i_dir::iterator* posix_dir::GetSelfIterator() {
    try {
        return HandOver(new self_iterator(path_));
    } catch (const std::bad_alloc&) {
        last_error() = PlainFileError(Common::FileErrorCode::OutOfMemory, "GetSelfIterator", 559);
        return nullptr;
    }
}

// ---- the directory itself

const char16_t* posix_dir::GetFullPath() {
    // Built once and cached in full_path_, with a trailing slash added except for the root: "/a"
    // becomes "/a/" and "/" stays "/". The returned pointer points into that cache.
    if (full_path_.empty()) {
        std::string path = path_;
        if (path.size() > 1) path += '/';
        full_path_ = NativeToWidePath(path.c_str());
    }
    return full_path_.c_str();
}

// Returns 0 for this directory or an equal path, 1 when other lies below it, and 2 for null,
// foreign or unrelated directories. For example, "/a/b" against "/a/b/c" gives 1.
std::uint32_t posix_dir::CompareDir(i_dir* other) {
    if (other == nullptr) return 2;
    if (other == this) return 0;
    const auto* local = dynamic_cast<posix_dir*>(other);
    if (local == nullptr) return 2;
    const std::string& mine = path_;
    const std::string& theirs = local->path_;
    const std::size_t n = mine.size();
    const std::size_t m = theirs.size();
    if (n > m) return 2;
    // /a/b does not hold /a/bc.
    if (n < m && n > 0 && theirs[n - 1] != '/' && theirs[n] != '/') return 2;
    // After the boundary test, a plain prefix match decides. With "/" as this path, theirs[0] is
    // '/', so "/x" passes and gives 1.
    if (theirs.compare(0, n, mine) != 0) return 2;
    return n == m ? 0 : 1;
}

// The sign follows strcmp on the two narrow names, so 0 means the bytes match exactly. Nothing is
// case-folded or normalised.
std::int32_t posix_dir::CompareIdentifiers(file_identifier* a, file_identifier* b) {
    const char* first = IdentifierBytes(a);
    const char* second = IdentifierBytes(b);
    // An identifier without a name names no entry here.
    if (first == nullptr || second == nullptr) return 1;
    return std::strcmp(first, second);
}

std::uint32_t posix_dir::GetDirType() { return 131; }
std::uint32_t posix_dir::GetDirFlag() { return 1; }
// Only '/' separates components; a backslash is an ordinary character in a name.
bool posix_dir::IsSeparator(char16_t unit) { return unit == u'/'; }
char16_t posix_dir::GetSeparator() { return u'/'; }

void posix_dir::GetDriveSize(std::uint64_t* total, std::uint64_t* free, std::uint64_t* available) {
    struct statfs64 info {};
    // On either failure the three outputs are left untouched, so callers check last_error() before
    // reading them.
    if (::statfs64(path_.c_str(), &info) != 0) {
        last_error() = PosixError(ReadFailed, path_.c_str(), nullptr, "GetDriveSize", 560);
        return;
    }
    // A zero block size would make every product zero, so it is reported as a read failure instead
    // of an empty drive.
    if (info.f_bsize == 0) {
        last_error() = MakePathError(ReadFailed, FileMessage(ReadFailed), path_.c_str(),
                                     PosixSite("GetDriveSize", 565));
        return;
    }
    // The counts are multiplied in 64 bits: 4096-byte blocks with 1000 free blocks give 4,096,000
    // free bytes.
    const auto block = static_cast<std::uint64_t>(info.f_bsize);
    *total = block * info.f_blocks;
    *free = block * info.f_bfree;
    *available = block * info.f_bavail;
    last_error() = Common::Error();
}
