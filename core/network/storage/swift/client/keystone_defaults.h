#ifndef CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_DEFAULTS_H
#define CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_DEFAULTS_H

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {

// The domain ids a mount uses when its configuration names none. Identity
// API versions 2 and 1 know no domains, so their clients accept these and
// only these: the configuration reader's defaults and the clients' checks
// must be the same text. Constant-initialised, so they exist from load on,
// before any static constructor could read them.
inline constexpr char kDefaultUserDomainId[] = "default";
inline constexpr char kDefaultProjectDomainId[] = "default";

}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
