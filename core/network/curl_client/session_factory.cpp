#include "core/network/curl_client/session_factory.h"

#include <curl/curl.h>

#include <functional>
#include <list>
#include <mutex>
#include <new>
#include <utility>

#include "core/common/current_time.h"
#include "core/common/error.h"
#include "core/common/light_mutex.h"
#include "core/common/recursive_mutex.h"
#include "core/network/curl_client/session_factory_internal.h"

namespace Network {
namespace Http {
namespace Curl {

namespace {

constexpr char kSource[] = "core/network/curl_client/session_factory";

// Never destroyed: a pool may be released by a static destructor that runs
// after this file's statics would have gone.
struct PoolRegistry {
    // Serialises making and destroying pools, and so libcurl's global
    // set-up and clean-up.
    Common::LightMutex lock;
    std::weak_ptr<SessionFactory> current;
};

PoolRegistry& Registry() {
    static PoolRegistry* const registry = new PoolRegistry();
    return *registry;
}

std::uint64_t WallClockSeconds() { return Common::CurrentTimeMs() / 1000; }

void* MakeEasyHandle() { return curl_easy_init(); }

int GlobalInit(long flags) { return static_cast<int>(curl_global_init(flags)); }

class SessionFactoryImpl final : public SessionFactory,
                                 public std::enable_shared_from_this<SessionFactoryImpl> {
public:
    // REQUIRES: the caller has made one global set-up that this pool now
    // owns, holds the registry lock and has filled the global hooks.
    SessionFactoryImpl(std::uint64_t idle_limit_s, internal::SessionFactoryHooks hooks)
        : idle_limit_s_(idle_limit_s), hooks_(std::move(hooks)) {
        if (!hooks_.now_s) hooks_.now_s = WallClockSeconds;
        if (!hooks_.make_handle) hooks_.make_handle = MakeEasyHandle;
    }

    ~SessionFactoryImpl() override {
        std::lock_guard<Common::LightMutex> hold(Registry().lock);
        for (const PooledHandle& pooled : pool_) curl_easy_cleanup(pooled.handle);
        pool_.clear();
        // Each pool owns exactly one global set-up, so set-ups and clean-ups
        // stay balanced whatever the order in which threads make and drop
        // pools; libcurl counts them and cleans up at the last one.
        hooks_.global_cleanup();
    }

    std::shared_ptr<void> GetSessionHandle() override {
        void* handle = nullptr;
        {
            Common::RecursiveMutexLocker hold(mutex_);
            if (!pool_.empty()) {
                handle = pool_.back().handle;
                pool_.pop_back();
            }
        }
        if (handle == nullptr) handle = hooks_.make_handle();
        if (handle == nullptr) {
            Common::Error(Common::HttpTransportErrorCode::NoHandle,
                          curl_easy_strerror(CURLE_FAILED_INIT),
                          Common::MakeErrorLocation(kSource, "GetSessionHandle", 97))
                .Throw();
        }
        // The deleter holds the pool, so a handle always returns to the pool
        // it came from and never brings a pool back that is gone.
        std::shared_ptr<SessionFactoryImpl> self = shared_from_this();
        return std::shared_ptr<void>(handle,
                                     [self](void* lent) noexcept { self->ReturnHandle(lent); });
    }

    std::uint64_t PooledCount() override {
        Common::RecursiveMutexLocker hold(mutex_);
        return pool_.size();
    }

private:
    struct PooledHandle {
        CURL* handle;
        std::uint64_t returned_s;
    };

    void ReturnHandle(void* handle) noexcept {
        CURL* easy = static_cast<CURL*>(handle);
        curl_easy_reset(easy);
        const std::uint64_t now_s = hooks_.now_s();
        Common::RecursiveMutexLocker hold(mutex_);
        CloseIdleHandle(now_s);
        try {
            pool_.push_back(PooledHandle{easy, now_s});
        } catch (const std::bad_alloc&) {
            curl_easy_cleanup(easy);
        }
    }

    // REQUIRES: mutex_ held. Closes at most the oldest handle, once it has
    // waited longer than the idle limit.
    void CloseIdleHandle(std::uint64_t now_s) {
        if (pool_.empty()) return;
        const PooledHandle& oldest = pool_.front();
        if (oldest.returned_s + idle_limit_s_ >= now_s) return;
        curl_easy_cleanup(oldest.handle);
        pool_.pop_front();
    }

    const std::uint64_t idle_limit_s_;
    internal::SessionFactoryHooks hooks_;
    Common::RecursiveMutex mutex_;
    std::list<PooledHandle> pool_;  // oldest return first; guarded by mutex_
};

// REQUIRES: the registry lock is held.
std::shared_ptr<SessionFactoryImpl> MakePool(std::uint64_t idle_limit_s,
                                             internal::SessionFactoryHooks hooks) {
    if (!hooks.global_init) hooks.global_init = GlobalInit;
    if (!hooks.global_cleanup) hooks.global_cleanup = curl_global_cleanup;
    // Copied before the set-up: a pool that is not made gives it back.
    const std::function<void()> cleanup = hooks.global_cleanup;
    const int result = hooks.global_init(CURL_GLOBAL_ALL);
    if (result != CURLE_OK) {
        Common::Error(Common::HttpTransportErrorCode::Base | static_cast<Common::ErrorCode>(result),
                      Common::MakeErrorLocation(kSource, "GetInstance", 78))
            .Throw();
    }
    try {
        return std::make_shared<SessionFactoryImpl>(idle_limit_s, std::move(hooks));
    } catch (...) {
        cleanup();
        throw;
    }
}

}  // namespace

std::shared_ptr<SessionFactory> SessionFactory::GetInstance(std::uint64_t idle_limit_s) {
    PoolRegistry& registry = Registry();
    std::lock_guard<Common::LightMutex> hold(registry.lock);
    std::shared_ptr<SessionFactory> current = registry.current.lock();
    if (current) return current;
    current = MakePool(idle_limit_s, internal::SessionFactoryHooks{});
    registry.current = current;
    return current;
}

namespace internal {

std::shared_ptr<SessionFactory> MakeSessionFactory(std::uint64_t idle_limit_s,
                                                   SessionFactoryHooks hooks) {
    std::lock_guard<Common::LightMutex> hold(Registry().lock);
    return MakePool(idle_limit_s, std::move(hooks));
}

}  // namespace internal

}  // namespace Curl
}  // namespace Http
}  // namespace Network
