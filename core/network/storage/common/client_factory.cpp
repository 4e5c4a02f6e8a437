#include "core/network/storage/common/client_factory.h"

#include <cstdint>
#include <mutex>
#include <utility>

#include "core/include/file/dir.h"
#include "core/network/curl_client/client.h"
#include "core/network/http/client.h"
#include "core/network/http/connection_parameters.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/lock_storage.h"
#include "core/network/storage/common/task.h"

namespace Network {
namespace Storage {

namespace {

// The storage task manager that connections share. The weak reference never
// keeps the manager alive: it stops when the last connection lets go. Made
// on first use and never destroyed, so that a connection released while
// static objects go away at exit still finds it.
struct SharedTaskManager {
    std::mutex mutex;
    std::weak_ptr<TaskManager> manager;  // guarded by mutex
};

SharedTaskManager& GetSharedTaskManager() {
    static SharedTaskManager* shared = new SharedTaskManager;
    return *shared;
}

}  // namespace

ClientFactory::ClientFactory(const ClientSettings& settings, std::u16string home_path, bool administrator,
                             const std::u16string& lock_name_prefix, std::unique_ptr<rio_dir> lock_directory)
    : settings_(settings), home_path_(std::move(home_path)), administrator_(administrator) {
    if (lock_directory != nullptr) {
        lock_storage_ = CreateLockStorage(std::move(lock_directory), lock_name_prefix,
                                          static_cast<std::int64_t>(settings_.lock_journal_expiry_ms));
    }
}

ClientFactory::~ClientFactory() = default;

std::shared_ptr<Http::Client> ClientFactory::CreateHttpClient(const Http::ConnectionParameters& parameters,
                                                              const Http::TlsParameters* tls) {
    return Http::Curl::CreateClient(parameters, tls);
}

std::shared_ptr<TaskManager> ClientFactory::GetTaskManager() {
    // Check and make under one lock, so that two mounts set up at once never
    // make two managers.
    SharedTaskManager& shared = GetSharedTaskManager();
    std::lock_guard<std::mutex> hold(shared.mutex);
    std::shared_ptr<TaskManager> manager = shared.manager.lock();
    if (manager == nullptr) {
        manager = CreateTaskManager();
        shared.manager = manager;
    }
    return manager;
}

std::shared_ptr<ConnectionContext> ClientFactory::CreateConnectionContext(
    const Http::ConnectionParameters& parameters, const Http::TlsParameters* tls,
    std::shared_ptr<AccountLogic> account_logic) {
    std::shared_ptr<Http::Client> http_client = CreateHttpClient(parameters, tls);
    std::shared_ptr<TaskManager> task_manager = GetTaskManager();
    std::shared_ptr<Traits> traits = CreateTraits();
    auto context = std::make_shared<ConnectionContext>();
    context->account_logic = std::move(account_logic);
    context->task_manager = std::move(task_manager);
    context->settings = settings_;
    context->home_path = home_path_;
    context->administrator = administrator_;
    context->lock_storage = lock_storage_;
    context->http_client = std::move(http_client);
    context->traits = std::move(traits);
    return context;
}

}  // namespace Storage
}  // namespace Network
