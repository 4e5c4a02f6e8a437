#ifndef CORE_NETWORK_CURL_CLIENT_SESSION_FACTORY_H
#define CORE_NETWORK_CURL_CLIENT_SESSION_FACTORY_H

#include <cstdint>
#include <memory>

namespace Network {
namespace Http {
namespace Curl {

// The process's pool of libcurl easy handles; it owns one share of
// libcurl's global state while it lives. Thread-safe.
class SessionFactory {
public:
    virtual ~SessionFactory() = default;

    // The pool that is alive, or a new one (with libcurl's global set-up)
    // with this idle limit when none is. Throws Common::Error
    // (HttpTransportErrorCode::Base plus the result) when the set-up fails.
    static std::shared_ptr<SessionFactory> GetInstance(std::uint64_t idle_limit_s);

    // Lends the most recently returned handle, or a new one; the answer's
    // deleter resets the handle and gives it back to this pool, which the
    // answer keeps alive. Throws Common::Error
    // (HttpTransportErrorCode::NoHandle) when libcurl makes no handle.
    virtual std::shared_ptr<void> GetSessionHandle() = 0;

    // The number of handles waiting in the pool.
    virtual std::uint64_t PooledCount() = 0;
};

}  // namespace Curl
}  // namespace Http
}  // namespace Network

#endif
