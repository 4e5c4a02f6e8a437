#ifndef CORE_NETWORK_STORAGE_SWIFT_CLIENT_USER_SETTINGS_H
#define CORE_NETWORK_STORAGE_SWIFT_CLIENT_USER_SETTINGS_H

#include <string>

namespace Network {
namespace Storage {
namespace Swift {

// The user's part of a mount's configuration, as the configuration file
// gives it. Copied by value.
struct UserSettings {
    // Where mounted paths are placed in the store: empty, or starting with
    // '/' (Connect does not check it; opening the root does).
    std::u16string home_path;
    bool administrator = false;
    // The store path that holds file chunks; must start with '/'.
    std::u16string chunk_storage_path;
};

}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
