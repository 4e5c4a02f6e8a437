#ifndef CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_ANSWER_H
#define CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_ANSWER_H

#include <string>

#include <json/value.h>

#include "core/common/date_time.h"
#include "core/network/http/header_map.h"

// Reading the answers of the identity service. jsoncpp throws its own
// exceptions when a value is read as a type it does not have; these readers
// check first, so that only Common::Error leaves the identity-service code.

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {

// Parses text with jsoncpp's reader in strict mode: the root is an object
// or an array, with no comment before it (the reader still passes over
// comments inside objects). False when it is not such JSON, also when the
// reader gives up with an exception (nesting too deep).
bool ParseAnswer(const std::string& text, Json::Value& root);

// True when value is an object holding a member of that name (null
// included). Safe on any value, unlike Json::Value::isMember.
bool HasMember(const Json::Value& value, const char* name);

// The member of that name, or null when value is not an object or lacks it.
const Json::Value& MemberOf(const Json::Value& value, const char* name);

// Reads a text member of holder into *text: a string gives its text; an
// absent or null member, or a null holder, the empty text. False (and *text
// empty) when the member, or holder itself, has another type.
bool ReadText(const Json::Value& holder, const char* name, std::string* text);

// True when value can stand where an object is expected: an object, or
// null (read as an object without members).
bool IsObjectOrNull(const Json::Value& value);

// The value of the header of that name in any case; empty when absent.
std::string HeaderValue(const HeaderMap& headers, const char* name);

// An expiry as the identity service writes it ("2026-12-14T09:53:10.000000Z"),
// as local time. A text the format does not read, the empty one and a good
// date with a bad time included, gives a value that is not valid, which the
// caller treats as already expired.
Common::DateTime ParseExpiry(const std::string& text);

}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
