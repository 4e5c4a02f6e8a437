#ifndef CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_CATALOGUE_ANSWER_H
#define CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_CATALOGUE_ANSWER_H

#include <cstdint>
#include <string>

#include <json/value.h>

// Checked reading of the catalogue in an identity answer. Each check has a
// raise site of its own (function "GetEndpoints", the line given), so that a
// member of the wrong type fails as 0x40021 instead of leaving as jsoncpp's
// own exception. Private to the identity-service code.

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {

// value must be an object, or null (read as an object without members).
void RequireObjectOrNull(const Json::Value& value, std::uint32_t line);

// The member of holder (an object or null) that must be an array, or null
// or absent (read as an empty array).
const Json::Value& ArrayMember(const Json::Value& holder, const char* name, std::uint32_t line);

// The text of a member of holder (an object or null); absent or null reads
// as the empty text, any type but a string fails.
std::string TextMember(const Json::Value& holder, const char* name, std::uint32_t line);

}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
