/*
 * Swift's storage client, which adds only the chunk storage path to DefaultClient and passes it,
 * with the given context, to Swift::CreateEnvironment; CreateClient wraps construction in a
 * shared_ptr.
 */
#include "core/network/storage/swift/client/client.h"

#include <utility>

#include "core/network/storage/swift/client/environment.h"

namespace Network {
namespace Storage {
namespace Swift {

Client::Client(std::shared_ptr<ConnectionContext> context, std::u16string chunk_storage_path)
    : DefaultClient(std::move(context)), chunk_storage_path_(std::move(chunk_storage_path)) {}

std::shared_ptr<Storage::Environment> Client::CreateEnvironment(const std::shared_ptr<ConnectionContext>& context) {
    // Uses the context passed in, whichever context the client was built with.
    return Swift::CreateEnvironment(context, chunk_storage_path_);
}

std::shared_ptr<Client> CreateClient(std::shared_ptr<ConnectionContext> context, std::u16string chunk_storage_path) {
    return std::make_shared<Client>(std::move(context), std::move(chunk_storage_path));
}

}  // namespace Swift
}  // namespace Storage
}  // namespace Network
