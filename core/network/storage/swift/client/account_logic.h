#ifndef CORE_NETWORK_STORAGE_SWIFT_CLIENT_ACCOUNT_LOGIC_H
#define CORE_NETWORK_STORAGE_SWIFT_CLIENT_ACCOUNT_LOGIC_H

#include <functional>
#include <memory>
#include <string>

#include "core/common/date_time.h"
#include "core/common/recursive_mutex.h"
#include "core/network/storage/common/rest/account_logic.h"

namespace Network {
namespace Storage {
namespace Swift {

class AuthTokenProvider;

// Swift's URLs and authorisation: object paths under the account's storage
// path, and the identity token in "X-Auth-Token", renewed once less than
// 300000 ms of its life remain. Thread-safe: the check, the renewal and the
// copy of the token are one step, so requests that find the token due wait
// for the one renewal in progress and then use its result.
class AccountLogic final : public Storage::AccountLogic {
public:
    using Clock = std::function<Common::DateTime()>;

    // storage_path: the path of the object-store endpoint; it ends in '/'
    // (one is added). clock: the current local time (a test's fake, or the
    // wall clock when empty). The first request fetches a token.
    AccountLogic(std::string storage_path, std::shared_ptr<AuthTokenProvider> provider,
                 Clock clock = Clock());

    // The storage path followed by path without its leading '/'.
    std::string GetUrl(const std::string& path) override;
    // Renews the token when due, then sets "X-Auth-Token". Throws the
    // provider's Common::Error when a renewal fails.
    void Authorize(Request& request, const std::string& host) override;
    // The token, renewed first when due.
    std::string RefreshToken();

    const std::string& storage_path() const { return storage_path_; }

private:
    Common::DateTime Now() const;

    std::string storage_path_;
    std::shared_ptr<AuthTokenProvider> provider_;
    Clock clock_;
    Common::RecursiveMutex token_mutex_;
    std::string token_;         // guarded by token_mutex_
    Common::DateTime expiry_;   // guarded by token_mutex_
};

}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
