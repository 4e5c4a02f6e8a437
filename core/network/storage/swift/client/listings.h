#ifndef CORE_NETWORK_STORAGE_SWIFT_CLIENT_LISTINGS_H
#define CORE_NETWORK_STORAGE_SWIFT_CLIENT_LISTINGS_H

#include <memory>
#include <string>

#include "core/network/storage/common/dir_entry.h"
#include "core/network/storage/common/rest/file_enumerator.h"
#include "core/network/storage/common/rest/resource_enumerator.h"

namespace Network {
namespace Storage {
namespace Swift {

class Environment;

// A directory listing of Swift into result (not owned): objects under
// prefix become entries whose kind is still to be read, the folder's own
// marker object is passed over. Keeps its environment alive while it lists.
class FileEnumerator final : public Storage::FileEnumerator {
public:
    FileEnumerator(std::shared_ptr<Environment> environment, DirectoryEntryMap* result, std::string container,
                   const std::string& prefix);

protected:
    int AcceptObject(const XmlNode& element) override;

private:
    std::shared_ptr<Environment> environment_;
};

// The account's containers, listed in XML.
class ContainerEnumerator final : public Storage::ContainerEnumerator {
public:
    ContainerEnumerator(std::shared_ptr<ConnectionContext> context, bool administrator, DirectoryEntryMap* result);

protected:
    void PrepareRequest(RequestGet& request) override;
};

}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
