#ifndef CORE_NETWORK_STORAGE_SWIFT_CLIENT_MULTIPLE_OBJECTS_REMOVER_H
#define CORE_NETWORK_STORAGE_SWIFT_CLIENT_MULTIPLE_OBJECTS_REMOVER_H

#include <memory>
#include <string>

#include "core/network/storage/common/rest/resource_enumerator.h"

namespace Network {
namespace Storage {
namespace Swift {

// Deletes every object of a container whose name begins with prefix, at any
// depth, page by page (Process). The first failed DELETE ends the removal;
// what was deleted before stays deleted.
class MultipleObjectsRemover final : public BlobEnumerator {
public:
    MultipleObjectsRemover(std::shared_ptr<ConnectionContext> context, std::string container,
                           const std::string& prefix);

protected:
    int AcceptItem(const XmlNode& element) override;
};

}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
