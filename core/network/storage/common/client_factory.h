#ifndef CORE_NETWORK_STORAGE_COMMON_CLIENT_FACTORY_H
#define CORE_NETWORK_STORAGE_COMMON_CLIENT_FACTORY_H

#include <memory>
#include <string>

#include "core/include/file/dir.h"
#include "core/network/storage/common/client_settings.h"

namespace Network {
namespace Http {
class Client;
struct ConnectionParameters;
struct TlsParameters;
}  // namespace Http

namespace Storage {

class AccountLogic;
struct ConnectionContext;
class LockStorage;
class TaskManager;
class Traits;

// Makes the pieces of one connection while a mount is being set up; what it
// made lives on through shared ownership after the factory is gone. A
// protocol derives from it and supplies its vocabulary. Not thread-safe
// itself, except GetTaskManager.
class ClientFactory {
public:
    // Copies the settings. With a lock directory (null: none configured) it
    // makes the lock storage at once, named by lock_name_prefix, with the
    // settings' journal expiry; the directory is given up when this returns.
    // Throws the lock storage's Common::Error.
    ClientFactory(const ClientSettings& settings, std::u16string home_path, bool administrator,
                  const std::u16string& lock_name_prefix, std::unique_ptr<rio_dir> lock_directory);
    virtual ~ClientFactory();

    ClientFactory(const ClientFactory&) = delete;
    ClientFactory& operator=(const ClientFactory&) = delete;

    // The HTTP client of the store over libcurl. Throws Common::Error.
    virtual std::shared_ptr<Http::Client> CreateHttpClient(const Http::ConnectionParameters& parameters,
                                                           const Http::TlsParameters* tls);
    // The process's storage task manager: every connection shares the one
    // that lives while any of them holds it; after the last holder let go,
    // a new one is made. Any thread may call it. Throws Common::Error when
    // the manager's threads cannot be made.
    virtual std::shared_ptr<TaskManager> GetTaskManager();
    // The context of one connection: an HTTP client, the shared task
    // manager and the protocol's vocabulary, made in this order, with the
    // factory's settings, home path, administrator flag and lock storage.
    virtual std::shared_ptr<ConnectionContext> CreateConnectionContext(const Http::ConnectionParameters& parameters,
                                                                       const Http::TlsParameters* tls,
                                                                       std::shared_ptr<AccountLogic> account_logic);
    virtual std::shared_ptr<Traits> CreateTraits() = 0;

    // Null when no lock directory was given.
    const std::shared_ptr<LockStorage>& GetLockStorage() const { return lock_storage_; }

private:
    ClientSettings settings_;
    std::u16string home_path_;
    bool administrator_;
    std::shared_ptr<LockStorage> lock_storage_;
};

}  // namespace Storage
}  // namespace Network

#endif
