/*
 * Fetches an object's metadata with a HEAD request. RequestProperties returns the raw response
 * headers, and GetBlobProperties pairs them with the metadata-header prefix from the connection's
 * protocol traits.
 */
#include "core/network/storage/common/rest/blob_properties.h"

#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/traits.h"

namespace Network {
namespace Storage {

namespace {

constexpr char kSource[] = "core/network/storage/common/rest/blob_properties";

}  // namespace

HeaderMap RequestProperties(const std::shared_ptr<ConnectionContext>& context, const std::string& path) {
    RequestHead head(context.get(), path);
    // Throws on a transport or HTTP failure, so headers are only ever taken from a successful
    // answer.
    PerformAndCheck(head, Common::MakeErrorLocation(kSource, "RequestProperties", 24));
    return head.GetResponseHeaders();
}

BlobProperties GetBlobProperties(const std::shared_ptr<ConnectionContext>& context, const std::string& path) {
    return BlobProperties(RequestProperties(context, path), context->traits->GetMetadataPrefix());
}

}  // namespace Storage
}  // namespace Network
