#include "core/network/storage/swift/client/keystone_request.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/common/number_text.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {

void ArrayInputStream::Read(void* buffer, std::size_t length, std::size_t* read) {
    const std::uint64_t count = std::min<std::uint64_t>(length, size_ - position_);
    // An empty body may come without any bytes behind it.
    if (count > 0) std::memcpy(buffer, data_ + position_, static_cast<std::size_t>(count));
    position_ += count;
    *read = static_cast<std::size_t>(count);
}

KeystoneRequest::KeystoneRequest(std::string path, const std::uint8_t* body, std::uint64_t size)
    : ArrayInputStream(body, size), path_(std::move(path)) {
    request_headers_["Accept"] = "application/json";
    request_headers_["Content-Type"] = "application/json";
    request_headers_["Content-Length"] = Common::FormatU64(size);
    // An empty value makes the client send no such header at all.
    request_headers_["Expect"] = "";
}

KeystoneRequest::KeystoneRequest(std::string path, const std::string& body)
    : KeystoneRequest(std::move(path), reinterpret_cast<const std::uint8_t*>(body.data()),
                      body.size()) {}

void KeystoneRequest::OnResponseHeader(const std::string& name, const std::string& value) {
    response_headers_[name] = value;
}

void KeystoneRequest::SetHeader(const std::string& name, const std::string& value) {
    request_headers_[name] = value;
}

}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
