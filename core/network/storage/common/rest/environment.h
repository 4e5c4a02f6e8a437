#ifndef CORE_NETWORK_STORAGE_COMMON_REST_ENVIRONMENT_H
#define CORE_NETWORK_STORAGE_COMMON_REST_ENVIRONMENT_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/network/storage/common/dir_entry.h"

namespace Network {
namespace Storage {

struct ConnectionContext;
class File;
class TaskManager;

// Two values of the connection's settings.
class Settings {
public:
    virtual ~Settings() = default;
    virtual std::uint64_t GetLockPeriod() = 0;
    virtual std::uint64_t GetSizeUpdatePeriod() = 0;
};

// The bridge between the mounted tree and the store. Paths are absolute
// UTF-16 paths of the mounted tree ("/" is the root); containers and object
// names are UTF-8. Every operation throws Common::Error on failure. Any
// thread may call it.
class Environment {
public:
    virtual ~Environment() = default;

    // The path operations.
    virtual void ReadDirectory(const std::u16string& path, DirectoryEntryMap& entries) = 0;
    virtual DirEntry GetEntry(const std::u16string& path) = 0;
    virtual void RemoveFile(const std::u16string& path) = 0;
    virtual void RenameFile(const std::u16string& source, const std::u16string& target) = 0;
    virtual void GetDriveSize(std::uint64_t& total, std::uint64_t& free, std::uint64_t& available) = 0;
    virtual std::shared_ptr<File> OpenFile(const std::u16string& path, bool truncate) = 0;
    // The file of an exclusive create: as OpenFile(path, true), except that
    // its first flush makes the object only where there is none. An object
    // that is there by then (another writer made it after the name was
    // looked up) fails that flush with 0x40013 and is neither emptied nor
    // replaced.
    virtual std::shared_ptr<File> OpenNewFile(const std::u16string& path) = 0;
    virtual void MakeDirectory(const std::u16string& path) = 0;
    virtual void RemoveDirectory(const std::u16string& path) = 0;
    virtual Settings& GetSettings() = 0;
    virtual std::shared_ptr<TaskManager> GetTaskManager() = 0;
    virtual std::uint64_t GetLockPeriod() = 0;
    virtual std::uint64_t GetSizeUpdatePeriod() = 0;

    // The protocol operations.
    virtual void CreateContainer(const std::string& container, bool hidden) = 0;
    virtual void RemoveContainer(const std::string& container) = 0;
    // A new storage file object for one stored file; nothing is sent.
    virtual std::shared_ptr<File> OpenFile(const std::string& container, const std::string& object, bool truncate,
                                           bool recover) = 0;
    // The folder under which the chunk nodes of new files are made.
    virtual std::u16string GetBaseFolder() = 0;
    // object ends with '/'.
    virtual void CreateDirectory(const std::string& container, const std::string& object) = 0;
    virtual void RemoveDirectory(const std::string& container, const std::string& object) = 0;
    // True when nothing but the object named prefix itself is listed under
    // prefix.
    virtual bool CheckExists(const std::string& container, const std::string& prefix) = 0;
    // True when anything at all is listed under prefix, the object named
    // prefix included: for a folder's prefix (ending with '/'), whether a
    // listing shows the folder, with or without its marker object.
    virtual bool HasEntries(const std::string& container, const std::string& prefix) = 0;
    virtual void CreateContainerEnumerator(DirectoryEntryMap& entries) = 0;
    virtual void CreateFileEnumerator(DirectoryEntryMap& entries, const std::string& container,
                                      const std::string& prefix) = 0;
    virtual DirEntry GetDirectoryEntryForRegularFile(const std::string& container, const std::string& object) = 0;
    virtual bool DoesContainerExist(const std::string& container) = 0;
    virtual bool DoesFileExist(const std::string& container, const std::string& object) = 0;
};

// The path operations over the protocol operations, which a protocol's
// environment supplies. Holds only the connection context.
class RestEnvironment : public Environment, public Settings {
public:
    // Throws 0x40029 when the context's home path is neither empty nor
    // an absolute path that names a container ("/" names none).
    explicit RestEnvironment(std::shared_ptr<ConnectionContext> context);

    void ReadDirectory(const std::u16string& path, DirectoryEntryMap& entries) override;
    DirEntry GetEntry(const std::u16string& path) override;
    void RemoveFile(const std::u16string& path) override;
    void RenameFile(const std::u16string& source, const std::u16string& target) override;
    void GetDriveSize(std::uint64_t& total, std::uint64_t& free, std::uint64_t& available) override;
    std::shared_ptr<File> OpenFile(const std::u16string& path, bool truncate) override;
    using Environment::OpenFile;
    // A storage file that cannot be created exclusively is not opened:
    // 0x4000e.
    std::shared_ptr<File> OpenNewFile(const std::u16string& path) override;
    void MakeDirectory(const std::u16string& path) override;
    void RemoveDirectory(const std::u16string& path) override;
    using Environment::RemoveDirectory;
    Settings& GetSettings() override { return *this; }
    std::shared_ptr<TaskManager> GetTaskManager() override;
    std::uint64_t GetLockPeriod() override;
    std::uint64_t GetSizeUpdatePeriod() override;
    std::u16string GetBaseFolder() override { return std::u16string(); }

    std::shared_ptr<ConnectionContext> GetConnectionContext() const { return context_; }
    bool IsAdministrator() const;
    // A mounted path as (container, object name), under the home path.
    // Throws 0x40029 for a path that is empty or not absolute.
    std::pair<std::string, std::string> TranslatePosixPath(const std::u16string& path) const;
    // Makes every missing piece of an absolute store path (container first)
    // from the top down; hidden applies to the container.
    void EnsurePathExists(const std::u16string& path, bool hidden);
    // The home path and the base folder.
    void EnsureBaseFoldersExist();
    bool DirectoryExists(const std::string& container, const std::string& directory);
    // Whether the object is a stored file, as GetDirectoryEntryForRegularFile
    // sees it.
    bool IsStoredFile(const std::string& container, const std::string& object);
    void EnsureContainerExists(const std::string& container, bool hidden);
    void EnsureDirectoryExists(const std::string& container, const std::string& directory);

private:
    std::shared_ptr<ConnectionContext> context_;
};

}  // namespace Storage
}  // namespace Network

#endif
