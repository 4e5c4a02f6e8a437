/*
 * Configures an identity API version 1 login. The user name and password setters store their
 * values, and the two domain-id setters accept only the shared default text. Every other setter
 * throws NotSupported at its own line. CreateServiceCatalogue hands the same HTTP client and
 * credentials to a new token provider and catalogue, so each makes its own exchanges.
 */
#include "core/network/storage/swift/client/keystone_v1_client.h"

#include <utility>

#include "core/network/storage/swift/client/keystone_defaults.h"
#include "core/network/storage/swift/client/keystone_error.h"
#include "core/network/storage/swift/client/keystone_v1_catalogue.h"
#include "core/network/storage/swift/client/keystone_v1_token_provider.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {
namespace ApiV1 {

namespace {

[[noreturn]] void Refuse(const char* setter, std::uint32_t line) {
    KeystoneError(Common::FileErrorCode::NotSupported, setter, line).Throw();
}

}  // namespace

Client::Client(std::shared_ptr<Http::Client> http, const Http::TlsParameters& tls)
    : Keystone::Client(std::move(http), tls) {}

void Client::SetProjectDomainId(const std::string& value) {
    // Version 1 has no project at all; the default domain is still no news.
    if (value != kDefaultProjectDomainId) Refuse("SetProjectDomainId", 270);
}

void Client::SetProjectDomainName(const std::string&) { Refuse("SetProjectDomainName", 277); }

void Client::SetProjectId(const std::string&) { Refuse("SetProjectId", 283); }

void Client::SetProjectName(const std::string&) { Refuse("SetProjectName", 289); }

void Client::SetUserDomainId(const std::string& value) {
    if (value != kDefaultUserDomainId) Refuse("SetUserDomainId", 297);
}

void Client::SetUserDomainName(const std::string&) { Refuse("SetUserDomainName", 304); }

void Client::SetUserId(const std::string&) { Refuse("SetUserId", 310); }

void Client::SetUserName(const std::string& value) { user_name_ = value; }

void Client::SetPassword(const std::string& value) { key_ = value; }

std::shared_ptr<Keystone::ServiceCatalogue> Client::CreateServiceCatalogue() {
    // No body: the credentials travel in headers of each request.
    auto provider = std::make_shared<AuthTokenProvider>(http_, user_name_, key_);
    // The strings are copied here, so a setter called afterwards leaves an already created
    // catalogue unchanged.
    return std::make_shared<ServiceCatalogue>(http_, user_name_, key_, tls_, std::move(provider));
}

}  // namespace ApiV1
}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
