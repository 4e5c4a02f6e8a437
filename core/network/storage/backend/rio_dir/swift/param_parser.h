#ifndef CORE_NETWORK_STORAGE_BACKEND_RIO_DIR_SWIFT_PARAM_PARSER_H
#define CORE_NETWORK_STORAGE_BACKEND_RIO_DIR_SWIFT_PARAM_PARSER_H

#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/include/file/dir.h"
#include "zovfs.h"

struct XmlNode;

namespace Network {
namespace Storage {
namespace Swift {

namespace Keystone {
class Client;
}  // namespace Keystone

// Reads the mount's configuration file (config_path, relative paths from the
// process's current directory), prepares the lock directory, asks the
// identity service for the one object-store endpoint, connects and opens the
// store's root. On success root receives the root directory (what it held
// is deleted); on failure root is left alone. Every Common::Error comes back
// as the answer; other exceptions pass through.
Common::Error GetSwiftDirectory(const zovfs_params_t& params, std::unique_ptr<rio_dir>& root);

// The identity-service client of the configuration's root element, with its
// credentials set; nothing is sent. Throws Common::Error.
std::shared_ptr<Keystone::Client> GetKeystoneClient(const XmlNode* settings);

// A HomePath as written, without its empty components (a trailing '/', or
// '//' inside): "/c/d/" and "/c//d" give "/c/d". The leading '/' stays, so
// a text of slashes alone gives "/", which names no container; the empty
// text stays empty.
std::u16string WithoutEmptyComponents(const std::u16string& home_path);

// A credential text (user, domain, project, password) as the identity
// service wants it: UTF-8, so ASCII passes unchanged and any other
// character keeps its full value.
std::string CredentialText(const std::u16string& text);

}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
