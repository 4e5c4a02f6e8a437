#include "core/network/storage/backend/rio_dir/swift/param_parser.h"

namespace Network {
namespace Storage {
namespace Swift {

namespace {

constexpr char kSource[] = "core/network/storage/backend/rio_dir/swift/param_parser";

}  // namespace

// The store client is not built yet: no configuration can be used.
Common::Error GetSwiftDirectory(const zovfs_params_t&, std::unique_ptr<rio_dir>& root) {
    root.reset();
    return Common::Error(Common::ConfigErrorCode::Invalid,
                         Common::MakeErrorLocation(kSource, "GetSwiftDirectory", 1));
}

}  // namespace Swift
}  // namespace Storage
}  // namespace Network
