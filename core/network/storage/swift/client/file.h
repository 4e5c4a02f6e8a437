#ifndef CORE_NETWORK_STORAGE_SWIFT_CLIENT_FILE_H
#define CORE_NETWORK_STORAGE_SWIFT_CLIENT_FILE_H

#include <memory>
#include <string>

#include "core/common/non_copyable.h"
#include "core/network/storage/common/rest/file.h"

namespace Network {
namespace Storage {
namespace Swift {

// A stored file of Swift: server-side copies through "X-Copy-From" (a copy
// of a known tag conditional through "If-Match"), chunk nodes removed object
// by object.
class File final : public RestFile, public Common::NonCopyable {
public:
    File(std::shared_ptr<RestEnvironment> environment, std::string container, const std::string& object_name,
         bool truncate, bool recover);

    void AddCopySource(Request& request, const std::string& source_path, const std::string& etag) override;
    // An exclusive create's object is made only where there is none
    // ("If-None-Match: *": Swift answers 412 when one exists).
    void PrepareCreateRequest(Request& request) override;
    void PrepareWriteRequest(Request&) override {}
    // Every object under prefix; with an empty prefix the container too.
    void RemoveFolder(const std::string& container, const std::string& prefix) override;
    std::string GetContainer() override { return GetContainerName(); }
    void CopyToTarget(FileProperties& properties, const std::string& target_path, bool overwrite,
                      std::string& etag) override;
};

}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
