#include "core/network/storage/swift/client/keystone_answer.h"

#include <json/reader.h>

#include "core/common/text_conversion.h"
#include "core/common/time_format_iso.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {

bool ParseAnswer(const std::string& text, Json::Value& root) {
    try {
        Json::Reader reader(Json::Features::strictMode());
        return reader.parse(text, root, false);
    } catch (const Json::Exception&) {
        return false;
    }
}

bool HasMember(const Json::Value& value, const char* name) {
    return value.isObject() && value.isMember(name);
}

const Json::Value& MemberOf(const Json::Value& value, const char* name) {
    if (!value.isObject()) return Json::Value::nullSingleton();
    const Json::Value* member = value.find(name, name + std::char_traits<char>::length(name));
    return member != nullptr ? *member : Json::Value::nullSingleton();
}

bool ReadText(const Json::Value& holder, const char* name, std::string* text) {
    text->clear();
    if (!IsObjectOrNull(holder)) return false;
    const Json::Value& member = MemberOf(holder, name);
    if (member.isNull()) return true;
    if (!member.isString()) return false;
    *text = member.asString();
    return true;
}

bool IsObjectOrNull(const Json::Value& value) { return value.isObject() || value.isNull(); }

std::string HeaderValue(const HeaderMap& headers, const char* name) {
    const auto found = headers.find(name);
    return found != headers.end() ? found->second : std::string();
}

Common::DateTime ParseExpiry(const std::string& text) {
    std::u16string wide;
    Common::Utf8ToUtf16(wide, text.c_str(), text.size());
    Common::DateTime expiry;
    // A good date with a time the format refuses stays in the value as local
    // midnight, which west of UTC lies after the real expiry; any failed
    // parse gives an expiry that is not valid, so the token counts as due.
    if (Common::TimeFormatISO(Common::TimeFormatISO::kDateAndTime, Common::TimeFormatISO::kWithZone, 1)
            .Parse(wide, expiry) != 0) {
        return Common::DateTime();
    }
    return expiry;
}

}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
