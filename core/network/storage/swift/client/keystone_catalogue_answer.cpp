/*
 * Wraps the generic JSON readers so that each failed check throws the unsupported-answer error for
 * "GetEndpoints" at the caller's raise site.
 */
#include "core/network/storage/swift/client/keystone_catalogue_answer.h"

#include "core/network/storage/swift/client/keystone_answer.h"
#include "core/network/storage/swift/client/keystone_error.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {

namespace {

// Never returns; the number given identifies which check failed.
[[noreturn]] void Fail(std::uint32_t line) { UnsupportedAnswer("GetEndpoints", line).Throw(); }

}  // namespace

void RequireObjectOrNull(const Json::Value& value, std::uint32_t line) {
    if (!IsObjectOrNull(value)) Fail(line);
}

const Json::Value& ArrayMember(const Json::Value& holder, const char* name, std::uint32_t line) {
    const Json::Value& member = MemberOf(holder, name);
    // A null or absent member passes through and iterates as an empty array.
    if (!member.isArray() && !member.isNull()) Fail(line);
    return member;
}

std::string TextMember(const Json::Value& holder, const char* name, std::uint32_t line) {
    std::string text;
    // ReadText also fails when holder itself is neither an object nor null, so the holder is
    // checked here too.
    if (!ReadText(holder, name, &text)) Fail(line);
    return text;
}

}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
