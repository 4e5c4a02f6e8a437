/*
 * Builds a version 3 password-authentication body in two JSON trees, identity_ and scope_, which
 * the setters fill in place through User and Project. CreateServiceCatalogue joins them under
 * auth, serialises once and shares that text between a token provider and a service catalogue.
 */
#include "core/network/storage/swift/client/keystone_v3_client.h"

#include <utility>

#include <json/writer.h>

#include "core/network/storage/swift/client/keystone_v3_catalogue.h"
#include "core/network/storage/swift/client/keystone_v3_token_provider.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {
namespace ApiV3 {

Client::Client(std::shared_ptr<Http::Client> http, const Http::TlsParameters& tls)
    : Keystone::Client(std::move(http), tls), identity_(Json::objectValue) {
    // Set once here, so every body names password as its method, whatever setters run later.
    identity_["methods"].append("password");
}

void Client::SetProjectDomainId(const std::string& value) { Project()["domain"]["id"] = value; }

void Client::SetProjectDomainName(const std::string& value) { Project()["domain"]["name"] = value; }

void Client::SetProjectId(const std::string& value) { Project()["id"] = value; }

void Client::SetProjectName(const std::string& value) { Project()["name"] = value; }

void Client::SetUserDomainId(const std::string& value) { User()["domain"]["id"] = value; }

void Client::SetUserDomainName(const std::string& value) { User()["domain"]["name"] = value; }

void Client::SetUserId(const std::string& value) { User()["id"] = value; }

void Client::SetUserName(const std::string& value) { User()["name"] = value; }

void Client::SetPassword(const std::string& value) { User()["password"] = value; }

std::shared_ptr<Keystone::ServiceCatalogue> Client::CreateServiceCatalogue() {
    Json::Value body;
    // Without any project setter scope_ is still a null Json::Value, so auth.scope is written as
    // null.
    body["auth"]["scope"] = scope_;
    body["auth"]["identity"] = identity_;
    // Serialised once: the credentials are frozen here.
    const std::string text = Json::StyledWriter().write(body);
    // Setters called after this change identity_ and scope_ but not the text already handed to
    // these objects.
    auto provider = std::make_shared<AuthTokenProvider>(http_, text);
    return std::make_shared<ServiceCatalogue>(http_, text, tls_, std::move(provider));
}

}  // namespace ApiV3
}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
