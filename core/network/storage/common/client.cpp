/*
 * Opens a connection's root directory: an environment is made from the context by the protocol's
 * CreateEnvironment, and the root over it is handed to the caller as a raw pointer the caller
 * owns.
 */
#include "core/network/storage/common/client.h"

#include <utility>

#include "core/network/http/client.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/dir.h"
#include "core/network/storage/common/rest/environment.h"

namespace Network {
namespace Storage {

DefaultClient::DefaultClient(std::shared_ptr<ConnectionContext> context) : context_(std::move(context)) {}

rio_dir* DefaultClient::OpenRootDirectory() {
    std::shared_ptr<Environment> environment = CreateEnvironment(context_);
    auto* rest = dynamic_cast<RestEnvironment*>(environment.get());
    // Only a REST environment has base folders to make; any other kind opens straight away.
    if (rest != nullptr) rest->EnsureBaseFoldersExist();
    return MakePosixDir(std::move(environment), u"/").release();
}

void DefaultClient::SetError(const Common::Error& error) { context_->http_client->SetError(error); }

}  // namespace Storage
}  // namespace Network
