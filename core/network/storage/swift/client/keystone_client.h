#ifndef CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_CLIENT_H
#define CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_CLIENT_H

#include <memory>
#include <string>
#include <utility>

#include "core/network/http/client.h"
#include "core/network/http/connection_parameters.h"
#include "core/network/storage/swift/client/keystone_api_version.h"
#include "core/network/storage/swift/client/keystone_catalogue.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {

// The credentials of one mount for one identity API version. Filled by the
// setters (a later call keeps the last value), then asked once for its
// catalogue. Setters store values unchecked; where the version cannot
// express a credential they throw Common::Error 0x4000e "The operation is
// not supported." with the setter's name as function. Nothing is sent
// until the catalogue is asked for endpoints. Not thread-safe.
class Client {
public:
    virtual void SetProjectDomainId(const std::string& value) = 0;
    virtual void SetProjectDomainName(const std::string& value) = 0;
    virtual void SetProjectId(const std::string& value) = 0;
    virtual void SetProjectName(const std::string& value) = 0;
    virtual void SetUserDomainId(const std::string& value) = 0;
    virtual void SetUserDomainName(const std::string& value) = 0;
    virtual void SetUserId(const std::string& value) = 0;
    virtual void SetUserName(const std::string& value) = 0;
    virtual void SetPassword(const std::string& value) = 0;

    // Freezes the credentials into a new token provider and a catalogue that
    // shares it; later setter calls change neither. Sends nothing. Both keep
    // the HTTP client alive, so the client may go.
    virtual std::shared_ptr<ServiceCatalogue> CreateServiceCatalogue() = 0;

    virtual ~Client() = default;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

protected:
    Client(std::shared_ptr<Http::Client> http, const Http::TlsParameters& tls)
        : http_(std::move(http)), tls_(tls) {}

    // The identity service's HTTP client.
    const std::shared_ptr<Http::Client> http_;
    // Handed to every endpoint, so the store is reached as the identity
    // service is.
    const Http::TlsParameters tls_;
};

// A client of the version for the identity service at connection.url, with
// an HTTP client made from both records (always with TLS settings). Sends
// nothing. A version other than V3, V2 or V1 throws Common::Error 0x40021
// "Unsupported file type." (function "MakeClient", line 931).
std::shared_ptr<Client> MakeClient(ApiVersion version, const Http::ConnectionParameters& connection,
                                   const Http::TlsParameters& tls);

}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
