#ifndef CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_V3_CLIENT_H
#define CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_V3_CLIENT_H

#include <memory>
#include <string>

#include <json/value.h>

#include "core/network/storage/swift/client/keystone_client.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {
namespace ApiV3 {

// Identity API version 3 takes every credential: the user under
// "identity"."password"."user" and the project under "scope"."project",
// each by id or name (both when both are set) and each with a domain by id
// and/or name. Without any project setter the scope stays null.
class Client final : public Keystone::Client {
public:
    Client(std::shared_ptr<Http::Client> http, const Http::TlsParameters& tls);

    void SetProjectDomainId(const std::string& value) override;
    void SetProjectDomainName(const std::string& value) override;
    void SetProjectId(const std::string& value) override;
    void SetProjectName(const std::string& value) override;
    void SetUserDomainId(const std::string& value) override;
    void SetUserDomainName(const std::string& value) override;
    void SetUserId(const std::string& value) override;
    void SetUserName(const std::string& value) override;
    void SetPassword(const std::string& value) override;

    std::shared_ptr<Keystone::ServiceCatalogue> CreateServiceCatalogue() override;

private:
    Json::Value& User() { return identity_["password"]["user"]; }
    Json::Value& Project() { return scope_["project"]; }

    Json::Value identity_;
    Json::Value scope_;
};

}  // namespace ApiV3
}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
