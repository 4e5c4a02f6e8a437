/*
 * Builds libcurl-backed HTTP clients that share one session factory. Every verb goes through
 * Transfer, which first rethrows any failed error stored by SetError. It then hands a pooled
 * session handle, the request, the connection and TLS parameters and the full URL to a Processor.
 * HttpsClient differs only by answering its copied TLS parameters, which changes both the base
 * URL's scheme and the options Processor receives.
 */
#include "core/network/curl_client/client.h"

#include <utility>

#include "core/common/error.h"
#include "core/common/recursive_mutex.h"
#include "core/network/curl_client/processor.h"
#include "core/network/curl_client/session_factory.h"
#include "core/network/curl_client/url.h"
#include "core/network/http/client.h"
#include "core/network/http/connection_parameters.h"
#include "core/network/http/request.h"

namespace Network {
namespace Http {
namespace Curl {

namespace {

// Pooled handles idle longer than this are closed.
constexpr std::uint64_t kHandleIdleLimitS = 60;

class Client : public Http::Client {
public:
    Client(std::shared_ptr<SessionFactory> sessions, const ConnectionParameters& connection)
        : sessions_(std::move(sessions)), connection_(connection) {}

    void SetError(const Common::Error& error) override {
        Common::RecursiveMutexLocker hold(mutex_);
        error_ = error;
    }

    void Head(Request& request) override { Transfer(Method::kHead, request, nullptr); }
    void Get(Request& request) override { Transfer(Method::kGet, request, nullptr); }
    void Put(Request& request, InputStream& body) override {
        Transfer(Method::kPut, request, &body);
    }
    void Post(Request& request, InputStream& body) override {
        Transfer(Method::kPost, request, &body);
    }
    void Delete(Request& request) override { Transfer(Method::kDelete, request, nullptr); }

    // Depends on the virtual GetTlsParameters, so HttpsClient's override alone switches the base
    // URL.
    std::string BuildUrl() override {
        return BuildBaseUrl(connection_, GetTlsParameters() != nullptr);
    }

    const TlsParameters* GetTlsParameters() override { return nullptr; }

private:
    // The stored error is copied under the lock and thrown after the lock is released; it is not
    // cleared, so every later transfer throws too until SetError stores an error that has not
    // failed.
    void Transfer(Method method, Request& request, InputStream* body) {
        const TlsParameters* tls = GetTlsParameters();
        {
            Common::Error stored;
            {
                Common::RecursiveMutexLocker hold(mutex_);
                stored = error_;
            }
            if (stored.Failed()) stored.Throw();
        }
        // A new Processor is made for each transfer; only the session handle comes from the shared
        // pool.
        Processor processor(sessions_->GetSessionHandle(), request, connection_, tls,
                            JoinUrl(BuildUrl(), request.GetUrl()));
        processor.Perform(method, body);
    }

    const std::shared_ptr<SessionFactory> sessions_;
    Common::Error error_;  // guarded by mutex_
    const ConnectionParameters connection_;
    Common::RecursiveMutex mutex_;
};

class HttpsClient final : public Client {
public:
    HttpsClient(std::shared_ptr<SessionFactory> sessions, const ConnectionParameters& connection,
                const TlsParameters& tls)
        : Client(std::move(sessions), connection), tls_(tls) {}

    const TlsParameters* GetTlsParameters() override { return &tls_; }

private:
    const TlsParameters tls_;
};

}  // namespace

std::shared_ptr<Http::Client> CreateClient(const ConnectionParameters& connection,
                                           const TlsParameters* tls) {
    // The clients hold the factory through shared_ptr, so it lives while any client does.
    std::shared_ptr<SessionFactory> sessions = SessionFactory::GetInstance(kHandleIdleLimitS);
    if (tls != nullptr) return std::make_shared<HttpsClient>(std::move(sessions), connection, *tls);
    return std::make_shared<Client>(std::move(sessions), connection);
}

}  // namespace Curl
}  // namespace Http
}  // namespace Network
