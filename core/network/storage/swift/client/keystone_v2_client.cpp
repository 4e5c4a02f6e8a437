/*
 * Collects identity API version 2 credentials through the Keystone::Client setters and turns them
 * into a passwordCredentials request body. User and tenant values are kept as plain strings. The
 * domain setters either accept the default domain without storing anything or throw NotSupported
 * through Refuse. CreateServiceCatalogue serialises the body once and gives the same text to a new
 * token provider and a new service catalogue, so setters called afterwards do not reach those
 * objects.
 */
#include "core/network/storage/swift/client/keystone_v2_client.h"

#include <utility>

#include <json/value.h>
#include <json/writer.h>

#include "core/network/storage/swift/client/keystone_defaults.h"
#include "core/network/storage/swift/client/keystone_error.h"
#include "core/network/storage/swift/client/keystone_v2_catalogue.h"
#include "core/network/storage/swift/client/keystone_v2_token_provider.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {
namespace ApiV2 {

namespace {

// Marked noreturn so callers need no path after it; every refusal carries
// FileErrorCode::NotSupported with the setter's name and the number it passes.
[[noreturn]] void Refuse(const char* setter, std::uint32_t line) {
    KeystoneError(Common::FileErrorCode::NotSupported, setter, line).Throw();
}

}  // namespace

Client::Client(std::shared_ptr<Http::Client> http, const Http::TlsParameters& tls)
    : Keystone::Client(std::move(http), tls) {}

void Client::SetProjectDomainId(const std::string& value) {
    // The default domain is what version 2 implies; nothing to store.
    if (value != kDefaultProjectDomainId) Refuse("SetProjectDomainId", 509);
}

void Client::SetProjectDomainName(const std::string&) { Refuse("SetProjectDomainName", 516); }

void Client::SetProjectId(const std::string& value) { tenant_id_ = value; }

void Client::SetProjectName(const std::string& value) { tenant_name_ = value; }

// Same rule as the project domain: only kDefaultUserDomainId passes, and nothing is kept because
// the body built here has no domain field.
void Client::SetUserDomainId(const std::string& value) {
    if (value != kDefaultUserDomainId) Refuse("SetUserDomainId", 534);
}

void Client::SetUserDomainName(const std::string&) { Refuse("SetUserDomainName", 541); }

void Client::SetUserId(const std::string& value) { user_id_ = value; }

void Client::SetUserName(const std::string& value) { user_name_ = value; }

void Client::SetPassword(const std::string& value) { password_ = value; }

// Empty fields are left out, and a user set by both name and id sends both, while the password is
// always written; for example user_name_ "u" and tenant_id_ "t" alone give
// auth.passwordCredentials {username, password} plus auth.tenantId.
std::shared_ptr<Keystone::ServiceCatalogue> Client::CreateServiceCatalogue() {
    Json::Value auth(Json::objectValue);
    Json::Value& credentials = auth["passwordCredentials"];
    if (!user_name_.empty()) credentials["username"] = user_name_;
    if (!user_id_.empty()) credentials["userId"] = user_id_;
    credentials["password"] = password_;
    if (!tenant_name_.empty()) auth["tenantName"] = tenant_name_;
    if (!tenant_id_.empty()) auth["tenantId"] = tenant_id_;
    Json::Value body;
    body["auth"] = std::move(auth);
    // Serialised once: the credentials are frozen here.
    const std::string text = Json::StyledWriter().write(body);
    auto provider = std::make_shared<AuthTokenProvider>(http_, text);
    return std::make_shared<ServiceCatalogue>(http_, text, tls_, std::move(provider));
}

}  // namespace ApiV2
}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
