#include "core/network/storage/common/rest/environment.h"

#include <utility>

#include "core/common/error.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/file.h"
#include "core/network/storage/common/rest/file_delegate.h"
#include "core/network/storage/common/rest/utility.h"

namespace Network {
namespace Storage {

namespace {

constexpr char kSource[] = "core/network/storage/common/rest/environment";

[[noreturn]] void ThrowFileError(Common::ErrorCode code, const char* function, std::uint32_t line) {
    Common::MakeFileError(code, Common::MakeErrorLocation(kSource, function, line)).Throw();
}

// The marker object of a pseudo-directory and the prefix of its listing.
std::string AsFolder(const std::string& object) { return object + '/'; }

// A home path names a container when its first component is not empty.
bool NamesContainer(const std::u16string& home) { return home.size() > 1 && home[0] == u'/' && home[1] != u'/'; }

}  // namespace

RestEnvironment::RestEnvironment(std::shared_ptr<ConnectionContext> context) : context_(std::move(context)) {
    const std::u16string& home = context_->home_path;
    if (!home.empty() && !NamesContainer(home)) {
        ThrowFileError(Common::FileErrorCode::CannotResolveName, "RestEnvironment", 29);
    }
}

std::pair<std::string, std::string> RestEnvironment::TranslatePosixPath(const std::u16string& path) const {
    if (path.empty() || path[0] != u'/') {
        ThrowFileError(Common::FileErrorCode::CannotResolveName, "TranslatePosixPath", 67);
    }
    std::pair<std::string, std::string> names;
    SplitFirstSegment(ToUtf8(context_->home_path + path), names.first, names.second);
    return names;
}

bool RestEnvironment::IsAdministrator() const { return context_->administrator; }

void RestEnvironment::ReadDirectory(const std::u16string& path, DirectoryEntryMap& entries) {
    entries.clear();
    const auto names = TranslatePosixPath(path);
    if (names.first.empty()) {
        CreateContainerEnumerator(entries);
        return;
    }
    const std::string& object = names.second;
    const std::string prefix = object.empty() || object.back() == '/' ? object : AsFolder(object);
    CreateFileEnumerator(entries, names.first, prefix);
}

DirEntry RestEnvironment::GetEntry(const std::u16string& path) {
    const auto names = TranslatePosixPath(path);
    // A container has no object of its own (a HEAD of it would describe it
    // as an empty file): it is known from the account's listing only.
    if (names.second.empty()) ThrowFileError(Common::FileErrorCode::NotFound, "GetEntry", 93);
    return GetDirectoryEntryForRegularFile(names.first, names.second);
}

void RestEnvironment::RemoveFile(const std::u16string& path) {
    const auto names = TranslatePosixPath(path);
    if (names.second.empty()) ThrowFileError(Common::FileErrorCode::NotFound, "RemoveFile", 108);
    std::shared_ptr<RestFile> file = std::dynamic_pointer_cast<RestFile>(OpenFile(names.first, names.second, false, true));
    // Only a stored file knows how its objects are laid out.
    if (file == nullptr) ThrowFileError(Common::FileErrorCode::NotSupported, "RemoveFile", 111);
    file->Remove();
}

void RestEnvironment::RenameFile(const std::u16string& source, const std::u16string& target) {
    const auto from = TranslatePosixPath(source);
    if (from.second.empty()) ThrowFileError(Common::FileErrorCode::NotSupported, "RenameFile", 123);
    const auto to = TranslatePosixPath(target);
    if (to.second.empty()) ThrowFileError(Common::FileErrorCode::NotSupported, "RenameFile", 132);
    // A file of a directory's name would be hidden behind the directory in
    // every listing.
    if (HasEntries(to.first, AsFolder(to.second))) {
        ThrowFileError(Common::FileErrorCode::AlreadyExists, "RenameFile", 133);
    }
    std::shared_ptr<RestFile> file = std::dynamic_pointer_cast<RestFile>(OpenFile(from.first, from.second, false, true));
    // Only a stored file knows how its objects are laid out.
    if (file == nullptr) ThrowFileError(Common::FileErrorCode::NotSupported, "RenameFile", 135);
    file->Rename(to.first, to.second);
}

void RestEnvironment::GetDriveSize(std::uint64_t&, std::uint64_t&, std::uint64_t&) {
    ThrowFileError(Common::FileErrorCode::NotSupported, "GetDriveSize", 207);
}

std::shared_ptr<File> RestEnvironment::OpenFile(const std::u16string& path, bool truncate) {
    const auto names = TranslatePosixPath(path);
    if (names.second.empty()) ThrowFileError(Common::FileErrorCode::NotFound, "OpenFile", 147);
    std::shared_ptr<File> file = OpenFile(names.first, names.second, truncate, true);
    // The delegate stops what a storage file still runs when its last
    // holder lets go; any other file has nothing running to stop.
    std::shared_ptr<RestFile> stored = std::dynamic_pointer_cast<RestFile>(file);
    if (stored == nullptr) return file;
    return std::make_shared<FileDelegate>(std::move(stored));
}

std::shared_ptr<File> RestEnvironment::OpenNewFile(const std::u16string& path) {
    const auto names = TranslatePosixPath(path);
    if (names.second.empty()) ThrowFileError(Common::FileErrorCode::NotFound, "OpenNewFile", 148);
    std::shared_ptr<RestFile> stored =
        std::dynamic_pointer_cast<RestFile>(OpenFile(names.first, names.second, true, true));
    // Only a stored file knows how to make its object under a condition.
    if (stored == nullptr) ThrowFileError(Common::FileErrorCode::NotSupported, "OpenNewFile", 149);
    stored->SetExclusiveCreate();
    return std::make_shared<FileDelegate>(std::move(stored));
}

void RestEnvironment::MakeDirectory(const std::u16string& path) {
    const auto names = TranslatePosixPath(path);
    if (names.second.empty()) {
        CreateContainer(names.first, false);
    } else {
        // A directory of a file's name would hide the file in every listing.
        if (IsStoredFile(names.first, names.second)) {
            ThrowFileError(Common::FileErrorCode::AlreadyExists, "MakeDirectory", 158);
        }
        CreateDirectory(names.first, AsFolder(names.second));
    }
}

void RestEnvironment::RemoveDirectory(const std::u16string& path) {
    const auto names = TranslatePosixPath(path);
    const std::string& object = names.second;
    const bool empty = CheckExists(names.first, object.empty() ? std::string() : AsFolder(object));
    // A folder goes only when empty; a whole container also when an
    // administrator asks.
    if (!empty && (!object.empty() || !IsAdministrator())) {
        ThrowFileError(Common::FileErrorCode::AccessDenied, "RemoveDirectory", 180);
    }
    if (!object.empty()) {
        RemoveDirectory(names.first, AsFolder(object));
    } else {
        RemoveContainer(names.first);
    }
}

std::shared_ptr<TaskManager> RestEnvironment::GetTaskManager() { return context_->task_manager; }

std::uint64_t RestEnvironment::GetLockPeriod() { return context_->settings.lock_period_ms; }

std::uint64_t RestEnvironment::GetSizeUpdatePeriod() { return context_->settings.size_update_period_ms; }

bool RestEnvironment::IsStoredFile(const std::string& container, const std::string& object) {
    try {
        GetDirectoryEntryForRegularFile(container, object);
        return true;
    } catch (const Common::Error& error) {
        if (error.Code() != Common::FileErrorCode::NotFound) throw;
    }
    return false;
}

bool RestEnvironment::DirectoryExists(const std::string& container, const std::string& directory) {
    if (directory.empty()) return DoesContainerExist(container);
    return DoesFileExist(container, AsFolder(directory));
}

void RestEnvironment::EnsureContainerExists(const std::string& container, bool hidden) {
    if (!DoesContainerExist(container)) CreateContainer(container, hidden);
}

void RestEnvironment::EnsureDirectoryExists(const std::string& container, const std::string& directory) {
    if (!DirectoryExists(container, directory)) CreateDirectory(container, AsFolder(directory));
}

void RestEnvironment::EnsurePathExists(const std::u16string& path, bool hidden) {
    if (path.empty()) return;
    std::string container;
    std::string rest;
    SplitFirstSegment(ToUtf8(path), container, rest);
    EnsureContainerExists(container, hidden);
    // Every pseudo-directory along the path, from the top down; the texts
    // begin with '/', which the protocol joins to the container as it is.
    std::string directory;
    while (!rest.empty()) {
        std::string component;
        std::string remainder;
        SplitFirstSegment(rest, component, remainder);
        rest = std::move(remainder);
        directory = JoinPath(directory, component);
        EnsureDirectoryExists(container, directory);
    }
}

void RestEnvironment::EnsureBaseFoldersExist() {
    EnsurePathExists(context_->home_path, false);
    const std::u16string base = GetBaseFolder();
    if (!base.empty()) EnsurePathExists(base, true);
}

}  // namespace Storage
}  // namespace Network
