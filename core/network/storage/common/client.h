#ifndef CORE_NETWORK_STORAGE_COMMON_CLIENT_H
#define CORE_NETWORK_STORAGE_COMMON_CLIENT_H

#include <memory>

#include "core/common/error.h"

class rio_dir;

namespace Network {
namespace Storage {

struct ConnectionContext;
class Environment;

// What the mount keeps of a connection: it opens the mounted tree's root.
class Client {
public:
    virtual ~Client() = default;
    // A new root directory, owned by the caller, after the home path and the
    // protocol's base folder were made in the store when missing. Throws
    // Common::Error.
    virtual rio_dir* OpenRootDirectory() = 0;
    // Every later transfer of the connection fails with error until success
    // is set again.
    virtual void SetError(const Common::Error& error) = 0;
    virtual std::shared_ptr<Environment> CreateEnvironment(const std::shared_ptr<ConnectionContext>& context) = 0;
};

// The client over one connection context; the protocol makes the
// environment.
class DefaultClient : public Client {
public:
    explicit DefaultClient(std::shared_ptr<ConnectionContext> context);

    rio_dir* OpenRootDirectory() override;
    void SetError(const Common::Error& error) override;

    const std::shared_ptr<ConnectionContext>& GetConnectionContext() const { return context_; }

private:
    std::shared_ptr<ConnectionContext> context_;
};

}  // namespace Storage
}  // namespace Network

#endif
