#ifndef CORE_NETWORK_STORAGE_SWIFT_CLIENT_CLIENT_H
#define CORE_NETWORK_STORAGE_SWIFT_CLIENT_CLIENT_H

#include <memory>
#include <string>

#include "core/network/storage/common/client.h"

namespace Network {
namespace Storage {
namespace Swift {

// The storage client of a Swift connection: its environment makes chunk
// nodes under the chunk storage path.
class Client final : public DefaultClient {
public:
    Client(std::shared_ptr<ConnectionContext> context, std::u16string chunk_storage_path);

    std::shared_ptr<Storage::Environment> CreateEnvironment(const std::shared_ptr<ConnectionContext>& context) override;

private:
    std::u16string chunk_storage_path_;
};

std::shared_ptr<Client> CreateClient(std::shared_ptr<ConnectionContext> context, std::u16string chunk_storage_path);

}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
