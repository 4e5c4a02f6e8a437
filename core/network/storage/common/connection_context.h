#ifndef CORE_NETWORK_STORAGE_COMMON_CONNECTION_CONTEXT_H
#define CORE_NETWORK_STORAGE_COMMON_CONNECTION_CONTEXT_H

#include <memory>
#include <string>

#include "core/network/storage/common/client_settings.h"

namespace Network {
namespace Http {
class Client;
}  // namespace Http

namespace Storage {

class AccountLogic;
class LockStorage;
class TaskManager;
class Traits;

// Everything the users of one connection share. Made once, with every field
// set, when the store is mounted, then held by std::shared_ptr by the
// storage client, the environment, every open file and every listing.
// Immutable, so any thread reads it without a lock; the objects it points
// to guard their own state.
struct ConnectionContext {
    std::shared_ptr<AccountLogic> account_logic;
    // Runs the background work of the connection's files.
    std::shared_ptr<TaskManager> task_manager;
    ClientSettings settings;
    // The mounted tree's place in the store: empty, or starting with '/'.
    std::u16string home_path;
    bool administrator = false;
    // Null when no lock directory is configured.
    std::shared_ptr<LockStorage> lock_storage;
    std::shared_ptr<Http::Client> http_client;
    std::shared_ptr<Traits> traits;
};

}  // namespace Storage
}  // namespace Network

#endif
