#ifndef TESTS_CORE_NETWORK_STORAGE_COMMON_REST_REST_TEST_SUPPORT_H
#define TESTS_CORE_NETWORK_STORAGE_COMMON_REST_REST_TEST_SUPPORT_H

// A connection context over a given HTTP client, for tests of requests:
// the Swift vocabulary and account logic, with a token provider whose
// tokens the test chooses.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/common/date_time.h"
#include "core/network/curl_client/client.h"
#include "core/network/http/client.h"
#include "core/network/http/connection_parameters.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/task.h"
#include "core/network/storage/swift/client/account_logic.h"
#include "core/network/storage/swift/client/auth_token.h"
#include "core/network/storage/swift/client/traits.h"

namespace Network {
namespace Storage {
namespace Testing {

// Answers tokens "token-1", "token-2", ... valid for a chosen time, and
// counts the calls; a set error fails the next call.
class CountingTokenProvider final : public Swift::AuthTokenProvider {
public:
    explicit CountingTokenProvider(std::int64_t life_ms = 3600 * 1000) : life_ms_(life_ms) {}

    Swift::AuthToken GetToken() override {
        const int call = ++calls_;
        if (fail_next_.exchange(false)) {
            Common::Error(0x2260007, Common::MakeErrorLocation("tests/token", "GetToken", 1)).Throw();
        }
        Swift::AuthToken token;
        token.token = "token-" + std::to_string(call);
        token.expiry = Common::DateTime::NowLocal().PlusMilliseconds(life_ms_);
        return token;
    }

    int calls() const { return calls_; }
    void FailNext() { fail_next_ = true; }

private:
    std::int64_t life_ms_;
    std::atomic<int> calls_{0};
    std::atomic<bool> fail_next_{false};
};

inline std::shared_ptr<ConnectionContext> MakeContext(std::shared_ptr<Http::Client> client,
                                                      std::shared_ptr<Swift::AuthTokenProvider> provider,
                                                      const std::string& storage_path = "/v1/AUTH_test") {
    auto context = std::make_shared<ConnectionContext>();
    context->account_logic = std::make_shared<Swift::AccountLogic>(storage_path, std::move(provider));
    context->http_client = std::move(client);
    context->traits = Swift::CreateTraits();
    context->task_manager = CreateTaskManager();
    return context;
}

inline std::shared_ptr<Http::Client> MakeHttpClient(const std::string& url) {
    Http::ConnectionParameters connection;
    connection.url = url;
    return Http::Curl::CreateClient(connection, nullptr);
}

}  // namespace Testing
}  // namespace Storage
}  // namespace Network

#endif
