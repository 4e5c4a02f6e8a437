#ifndef CORE_NETWORK_STORAGE_COMMON_REST_BLOB_PROPERTIES_H
#define CORE_NETWORK_STORAGE_COMMON_REST_BLOB_PROPERTIES_H

#include <memory>
#include <string>
#include <utility>

#include "core/network/http/header_map.h"

namespace Network {
namespace Storage {

struct ConnectionContext;

// What a HEAD of an object answered: its response headers (names
// lower-cased) and the protocol's metadata-header prefix.
class BlobProperties {
public:
    BlobProperties(HeaderMap headers, std::string metadata_prefix)
        : headers_(std::move(headers)), metadata_prefix_(std::move(metadata_prefix)) {}

    const HeaderMap& GetHeaders() const { return headers_; }
    const std::string& GetMetadataPrefix() const { return metadata_prefix_; }

private:
    HeaderMap headers_;
    std::string metadata_prefix_;
};

// The response headers of a HEAD of path ("container/object"). Throws the
// request's errors; 0x40011 for a missing object.
HeaderMap RequestProperties(const std::shared_ptr<ConnectionContext>& context, const std::string& path);
BlobProperties GetBlobProperties(const std::shared_ptr<ConnectionContext>& context, const std::string& path);

}  // namespace Storage
}  // namespace Network

#endif
