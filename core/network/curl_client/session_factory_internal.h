#ifndef CORE_NETWORK_CURL_CLIENT_SESSION_FACTORY_INTERNAL_H
#define CORE_NETWORK_CURL_CLIENT_SESSION_FACTORY_INTERNAL_H

#include <cstdint>
#include <functional>
#include <memory>

namespace Network {
namespace Http {
namespace Curl {

class SessionFactory;

namespace internal {

// What a pool asks of the world; empty members take the real thing.
struct SessionFactoryHooks {
    // Wall-clock seconds since 1970.
    std::function<std::uint64_t()> now_s;
    // A new easy handle, or null when none can be made.
    std::function<void*()> make_handle;
    // libcurl's global set-up (answers its CURLcode) and clean-up. A pool
    // makes the set-up before it exists and the clean-up when it is
    // destroyed, each once and under the process-wide lock.
    std::function<int(long flags)> global_init;
    std::function<void()> global_cleanup;
};

// A pool of its own, not the process's: for tests of idle expiry and of
// failures that the real world does not produce on demand. It holds one
// share of libcurl's global state like any pool.
std::shared_ptr<SessionFactory> MakeSessionFactory(std::uint64_t idle_limit_s,
                                                   SessionFactoryHooks hooks);

}  // namespace internal
}  // namespace Curl
}  // namespace Http
}  // namespace Network

#endif
