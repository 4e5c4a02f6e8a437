#ifndef CORE_NETWORK_STORAGE_SWIFT_CLIENT_ENVIRONMENT_H
#define CORE_NETWORK_STORAGE_SWIFT_CLIENT_ENVIRONMENT_H

#include <memory>
#include <string>

#include "core/network/storage/common/rest/environment.h"

namespace Network {
namespace Storage {
namespace Swift {

// The protocol operations of the REST environment as OpenStack Swift
// requests: containers, pseudo-directory marker objects ("name/"), HEADs
// for existence, listings, and the Swift storage file. Always held by
// std::shared_ptr (made by CreateEnvironment): it hands itself to every
// file and listing it makes. No mutable state; any thread may call it.
class Environment final : public RestEnvironment, public std::enable_shared_from_this<Environment> {
public:
    void CreateContainer(const std::string& container, bool hidden) override;
    void RemoveContainer(const std::string& container) override;
    using RestEnvironment::OpenFile;
    // A new Swift::File over this environment; nothing is sent.
    std::shared_ptr<Storage::File> OpenFile(const std::string& container, const std::string& object,
                                            bool truncate, bool recover) override;
    // The chunk storage path, unchanged.
    std::u16string GetBaseFolder() override { return chunk_storage_path_; }
    void CreateDirectory(const std::string& container, const std::string& object) override;
    using RestEnvironment::RemoveDirectory;
    void RemoveDirectory(const std::string& container, const std::string& object) override;
    bool CheckExists(const std::string& container, const std::string& prefix) override;
    bool HasEntries(const std::string& container, const std::string& prefix) override;
    void CreateContainerEnumerator(DirectoryEntryMap& entries) override;
    void CreateFileEnumerator(DirectoryEntryMap& entries, const std::string& container,
                              const std::string& prefix) override;
    // {regular file, size, physical size, Last-Modified} of a HEAD; an
    // object with pending deletions is cleaned up and reads as missing
    // (0x40011).
    DirEntry GetDirectoryEntryForRegularFile(const std::string& container, const std::string& object) override;
    // 404 and 301 answer false; any other failure is thrown.
    bool DoesContainerExist(const std::string& container) override;
    bool DoesFileExist(const std::string& container, const std::string& object) override;

private:
    friend std::shared_ptr<Environment> CreateEnvironment(std::shared_ptr<ConnectionContext> context,
                                                          std::u16string chunk_storage_path);
    Environment(std::shared_ptr<ConnectionContext> context, std::u16string chunk_storage_path);

    std::u16string chunk_storage_path_;
};

// Throws 0x40029 when the context's home path is neither empty nor an
// absolute path that names a container.
std::shared_ptr<Environment> CreateEnvironment(std::shared_ptr<ConnectionContext> context,
                                               std::u16string chunk_storage_path);

}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
