/*
 * Turns a Keystone service endpoint and the user's settings into a Swift storage client. Connect
 * checks the storage type, takes the lock directory and builds the factory, whose constructor
 * checks the chunk storage path. It then derives HTTP connection parameters from the endpoint's
 * host and port, and an AccountLogic from its path and token provider. The factory joins these,
 * with the endpoint's TLS settings, into a connection context, from which the client is made.
 */
#include "core/network/storage/swift/client/client_factory.h"

#include <utility>

#include "core/common/error.h"
#include "core/common/message_catalogue.h"
#include "core/include/file/dir.h"
#include "core/network/http/connection_parameters.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/content_error.h"
#include "core/network/storage/common/rest/utility.h"
#include "core/network/storage/swift/client/account_logic.h"
#include "core/network/storage/swift/client/client.h"
#include "core/network/storage/swift/client/keystone_catalogue.h"
#include "core/network/storage/swift/client/traits.h"

namespace Network {
namespace Storage {
namespace Swift {

namespace {

constexpr char kSource[] = "core/network/storage/swift/client/client_factory";

// The object store is reached at the endpoint's scheme and authority; a
// port the catalogue wrote stays inside that text.
Http::ConnectionParameters MakeStorageConnection(const Keystone::ServiceEndpoint& endpoint) {
    Http::ConnectionParameters connection;
    connection.url = endpoint.host;
    connection.port = endpoint.port;  // 0: none added
    connection.connect_timeout_s = 90;
    connection.low_speed_time_s = 60;
    connection.low_speed_limit = 1000;
    connection.redirect_limit = 0xFFFFFFFF;
    return connection;
}

}  // namespace

// E.g. "acc" gives u"Swift-acc-"; an empty account gives u"Swift-" with no second dash.
std::u16string MakeLockNamePrefix(const std::string& account) {
    std::string prefix = "Swift-";
    if (!account.empty()) prefix += account + "-";
    return WidenLatin1(prefix);
}

OpenstackClientFactory::OpenstackClientFactory(const ClientSettings& settings, const UserSettings& user,
                                               const std::u16string& lock_name_prefix,
                                               std::unique_ptr<rio_dir> lock_directory)
    : Storage::ClientFactory(settings, user.home_path, user.administrator, lock_name_prefix,
                             std::move(lock_directory)),
      chunk_storage_path_(user.chunk_storage_path) {
    // These checks run after the base ClientFactory is built; when one throws, that base part is
    // destroyed again by the unwinding.
    if (chunk_storage_path_.empty()) {
        MakeContentError(Common::StorageErrorCode::MandatoryParameterExpected,
                         Common::GetMessageText(Common::MessageKey::MandatoryParameterExpected),
                         "ChunkStoragePath", Common::MakeErrorLocation(kSource, "OpenstackClientFactory", 37))
            .Throw();
    }
    // Only a path starting with '/' is accepted: "chunks" fails, "/chunks" passes.
    if (chunk_storage_path_[0] != u'/') {
        Common::MakeFileError(Common::FileErrorCode::CannotResolveName,
                              Common::MakeErrorLocation(kSource, "OpenstackClientFactory", 41))
            .Throw();
    }
}

std::shared_ptr<Storage::Traits> OpenstackClientFactory::CreateTraits() { return Swift::CreateTraits(); }

std::shared_ptr<Client> Connect(std::uint32_t storage_type, const UserSettings& user,
                                const ClientSettings& settings, const Keystone::ServiceEndpoint& endpoint,
                                std::unique_ptr<rio_dir>& lock_directory) {
    // Thrown before the directory is moved, so on this error lock_directory stays with the caller.
    if (storage_type != kSwiftStorageType) {
        Common::MakeFileError(Common::FileErrorCode::UnsupportedFileType,
                              Common::MakeErrorLocation(kSource, "Connect", 101))
            .Throw();
    }
    // Taken over before anything can fail, so the caller never keeps it.
    std::unique_ptr<rio_dir> directory = std::move(lock_directory);
    // Uses the fixed kLockAccountName, not a value from user or endpoint, so every connection made
    // here gets the same prefix.
    const std::u16string prefix = MakeLockNamePrefix(kLockAccountName);
    // The lock storage is made (its journal written, other clients'
    // journals read) before the chunk storage path is checked.
    OpenstackClientFactory factory(settings, user, prefix, std::move(directory));

    const Http::ConnectionParameters connection = MakeStorageConnection(endpoint);
    // AccountLogic appends '/' to the endpoint path when it is missing, and fetches its first
    // token on the first request, not here.
    auto account_logic = std::make_shared<AccountLogic>(endpoint.path, endpoint.token_provider);
    std::shared_ptr<ConnectionContext> context =
        factory.CreateConnectionContext(connection, &endpoint.tls, std::move(account_logic));
    // The client keeps the context and the factory's chunk storage path; the local factory itself
    // is destroyed when this call returns.
    return CreateClient(std::move(context), factory.GetChunkStoragePath());
}

}  // namespace Swift
}  // namespace Storage
}  // namespace Network
