/*
 * Builds Swift URLs from a storage path that always ends in '/', and caches one identity token
 * that RefreshToken renews through the provider, under token_mutex_, once the expiry check fails.
 */
#include "core/network/storage/swift/client/account_logic.h"

#include <utility>

#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/swift/client/auth_token.h"

namespace Network {
namespace Storage {
namespace Swift {

namespace {

// A token is kept while more than this many milliseconds of its life remain.
constexpr std::int64_t kLeastRemainingLifeMs = 299999;

}  // namespace

AccountLogic::AccountLogic(std::string storage_path, std::shared_ptr<AuthTokenProvider> provider,
                           Clock clock)
    : storage_path_(std::move(storage_path)), provider_(std::move(provider)), clock_(std::move(clock)) {
    if (storage_path_.empty() || storage_path_.back() != '/') storage_path_ += '/';
    expiry_ = Now();
    // A year back, so the first RefreshToken finds the token due and fetches one.
    expiry_.AddYears(-1);
}

Common::DateTime AccountLogic::Now() const { return clock_ ? clock_() : Common::DateTime::NowLocal(); }

std::string AccountLogic::GetUrl(const std::string& path) {
    // Only one leading '/' is stripped: "/a" and "a" both give the storage path plus "a".
    if (!path.empty() && path.front() == '/') return storage_path_ + path.substr(1);
    return storage_path_ + path;
}

std::string AccountLogic::RefreshToken() {
    Common::RecursiveMutexLocker hold(token_mutex_);
    if (Common::DateTime::DiffMs(expiry_, Now()) > kLeastRemainingLifeMs) return token_;
    // If GetToken throws, token_ and expiry_ keep their old values and the next call asks again.
    AuthToken fresh = provider_->GetToken();
    token_ = std::move(fresh.token);
    expiry_ = fresh.expiry;
    return token_;
}

void AccountLogic::Authorize(Request& request, const std::string&) {
    request.SetHeader("X-Auth-Token", RefreshToken());
}

}  // namespace Swift
}  // namespace Storage
}  // namespace Network
