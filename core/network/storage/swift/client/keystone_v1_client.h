#ifndef CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_V1_CLIENT_H
#define CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_V1_CLIENT_H

#include <memory>
#include <string>

#include "core/network/storage/swift/client/keystone_client.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {
namespace ApiV1 {

// Identity API version 1 knows a user name and a key (the password) only.
// Domain ids equal to the default are accepted and store nothing; every
// other setter, and any other domain id, is refused (0x4000e).
class Client final : public Keystone::Client {
public:
    Client(std::shared_ptr<Http::Client> http, const Http::TlsParameters& tls);

    void SetProjectDomainId(const std::string& value) override;    // refused at line 270
    void SetProjectDomainName(const std::string& value) override;  // refused at line 277
    void SetProjectId(const std::string& value) override;          // refused at line 283
    void SetProjectName(const std::string& value) override;        // refused at line 289
    void SetUserDomainId(const std::string& value) override;       // refused at line 297
    void SetUserDomainName(const std::string& value) override;     // refused at line 304
    void SetUserId(const std::string& value) override;             // refused at line 310
    void SetUserName(const std::string& value) override;
    void SetPassword(const std::string& value) override;

    std::shared_ptr<Keystone::ServiceCatalogue> CreateServiceCatalogue() override;

private:
    std::string user_name_;
    std::string key_;
};

}  // namespace ApiV1
}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
