#ifndef CORE_NETWORK_STORAGE_BACKEND_RIO_DIR_SWIFT_PARAM_PARSER_H
#define CORE_NETWORK_STORAGE_BACKEND_RIO_DIR_SWIFT_PARAM_PARSER_H

#include <memory>

#include "core/common/error.h"
#include "core/include/file/dir.h"
#include "zovfs.h"

namespace Network {
namespace Storage {
namespace Swift {

// Reads the mount's configuration file and connects to the store; on
// success root receives the mount's root directory. A configuration the
// library cannot use gives ConfigErrorCode::Invalid (0x3b0001).
Common::Error GetSwiftDirectory(const zovfs_params_t& params, std::unique_ptr<rio_dir>& root);

}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
