#ifndef CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_V2_CLIENT_H
#define CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_V2_CLIENT_H

#include <memory>
#include <string>

#include "core/network/storage/swift/client/keystone_client.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {
namespace ApiV2 {

// Identity API version 2: a user by name or id, a tenant (the project) by
// name or id, and no domain but the default one. A domain id equal to the
// default is accepted and stores nothing; any other domain id, and every
// domain name, is refused (0x4000e).
class Client final : public Keystone::Client {
public:
    Client(std::shared_ptr<Http::Client> http, const Http::TlsParameters& tls);

    void SetProjectDomainId(const std::string& value) override;    // refused at line 509
    void SetProjectDomainName(const std::string& value) override;  // refused at line 516
    void SetProjectId(const std::string& value) override;
    void SetProjectName(const std::string& value) override;
    void SetUserDomainId(const std::string& value) override;    // refused at line 534
    void SetUserDomainName(const std::string& value) override;  // refused at line 541
    void SetUserId(const std::string& value) override;
    void SetUserName(const std::string& value) override;
    void SetPassword(const std::string& value) override;

    std::shared_ptr<Keystone::ServiceCatalogue> CreateServiceCatalogue() override;

private:
    std::string tenant_name_;
    std::string tenant_id_;
    std::string user_name_;
    std::string user_id_;
    std::string password_;
};

}  // namespace ApiV2
}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
