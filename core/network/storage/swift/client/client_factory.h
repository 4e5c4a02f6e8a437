#ifndef CORE_NETWORK_STORAGE_SWIFT_CLIENT_CLIENT_FACTORY_H
#define CORE_NETWORK_STORAGE_SWIFT_CLIENT_CLIENT_FACTORY_H

#include <cstdint>
#include <memory>
#include <string>

#include "core/network/storage/common/client_factory.h"
#include "core/network/storage/swift/client/user_settings.h"

namespace Network {
namespace Storage {
namespace Swift {

class Client;

namespace Keystone {
struct ServiceEndpoint;
}  // namespace Keystone

// The one storage type Connect knows.
constexpr std::uint32_t kSwiftStorageType = 0;

// The account name that lock journals are named after.
constexpr char kLockAccountName[] = "FIXME_account";

// "Swift-", then the account and '-' unless the account is empty; each byte
// widened to one UTF-16 unit.
std::u16string MakeLockNamePrefix(const std::string& account);

// The client factory of a Swift connection: the Swift vocabulary, and the
// chunk storage path checked at construction.
class OpenstackClientFactory final : public Storage::ClientFactory {
public:
    // Builds the base (and with a lock directory the lock storage) first,
    // then checks the chunk storage path: empty gives 0x2820006 with the
    // field "content" = "ChunkStoragePath", one not starting with '/'
    // 0x40029; the lock storage is released again then. Throws
    // Common::Error.
    OpenstackClientFactory(const ClientSettings& settings, const UserSettings& user,
                           const std::u16string& lock_name_prefix, std::unique_ptr<rio_dir> lock_directory);

    std::shared_ptr<Storage::Traits> CreateTraits() override;

    const std::u16string& GetChunkStoragePath() const { return chunk_storage_path_; }

private:
    std::u16string chunk_storage_path_;
};

// Wires a mount's settings, the object store's endpoint and the optional
// lock directory into a Swift storage client. Sends nothing over the
// network: the first request (and the first token) comes with the root
// directory. Once the storage type is accepted, a lock directory in
// lock_directory is taken over: the pointer is empty afterwards, also when
// a later step fails. Throws Common::Error: 0x40021 for a storage type other
// than kSwiftStorageType (lock_directory is left alone then), the factory's
// errors, and those of the lock storage and the HTTP client.
std::shared_ptr<Client> Connect(std::uint32_t storage_type, const UserSettings& user,
                                const ClientSettings& settings, const Keystone::ServiceEndpoint& endpoint,
                                std::unique_ptr<rio_dir>& lock_directory);

}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
