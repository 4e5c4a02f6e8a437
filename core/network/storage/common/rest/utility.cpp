/*
 * Helpers shared by the REST layer fall into three groups. Response parsing reads a receiver's
 * bytes as XML with verbatim text and turns a failed parse into a storage error carrying the
 * parser's position; GetMandatoryTag and its text variant turn an absent element into a content
 * error. Path and text helpers build and split object paths, percent-encode names and fold ASCII
 * case. The number, time and encoding conversions map unreadable input to 0 or to a Latin-1
 * reading rather than throwing.
 */
#include "core/network/storage/common/rest/utility.h"

#include "core/common/date_time.h"
#include "core/common/error.h"
#include "core/common/message_catalogue.h"
#include "core/common/number_text.h"
#include "core/common/text_conversion.h"
#include "core/common/time_format_iso.h"
#include "core/common/time_format_rfc1123.h"
#include "core/file/xml_document.h"
#include "core/network/storage/common/rest/buf_ifile.h"
#include "core/network/storage/common/rest/content_error.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/response_receiver.h"

namespace Network {
namespace Storage {

namespace {

constexpr char kSource[] = "core/network/storage/common/rest/utility";

// '/' stays so that an encoded object path keeps its separators.
bool KeptByPercentEncode(unsigned char byte) {
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) {
        return true;
    }
    switch (byte) {
        case '-': case '.': case '_': case '~': case '$': case '\'':
        case '(': case ')': case ',': case '/': case ':': case '=':
            return true;
        default:
            return false;
    }
}

// 0 doubles as unknown: a failed parse, an invalid date and any instant at or before the epoch all
// give 0. Seconds are scaled, so anything finer than a second is dropped; 1970-01-01T00:00:01Z
// gives 1000.
std::uint64_t ParseTimeMs(const Common::TimeFormat& format, const std::u16string& text) {
    Common::DateTime value;
    if (format.Parse(text, value) != 0 || !value.IsValid()) return 0;
    const std::int64_t seconds = value.ToUnixTime();
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) * 1000 : 0;
}

}  // namespace

void ParseResponseBody(const Request& request, std::unique_ptr<XmlNode>& tree) {
    ParseResponseBody(*request.GetReceiver(), tree);
}

void ParseResponseBody(const ResponseReceiver& receiver, std::unique_ptr<XmlNode>& tree) {
    // GetData never answers null, so an empty body is parsed as zero bytes rather than through a
    // null pointer.
    buf_ifile<char> body(reinterpret_cast<const char*>(receiver.GetData()), receiver.GetSize());
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    // Listed names come back as the store holds them: blanks and control
    // bytes are part of a name, not layout.
    if (ParseXmlDocument(tree, body, line, column, XmlTextRules::Verbatim)) return;
    Common::Error error(Common::StorageErrorCode::XmlParseFailed,
                        Common::GetMessageText(Common::MessageKey::StorageXmlParseFailed),
                        Common::MakeErrorLocation(kSource, "ParseResponseBody", 186));
    // The parser left line and column at where it stopped; the attached cause carries them under
    // the storage error.
    error.AttachCause(MakeXmlParseError(Common::MakeErrorLocation(kSource, "ParseResponseBody", 185), line, column));
    error.Throw();
}

const XmlNode& GetMandatoryTag(const XmlNode& node, const char* name) {
    const XmlNode* child = FindChild(&node, name);
    if (child != nullptr) return *child;
    MakeContentError(Common::StorageErrorCode::MandatoryTagAbsent,
                     Common::GetMessageText(Common::MessageKey::MandatoryTagAbsent), name,
                     Common::MakeErrorLocation(kSource, "GetMandatoryTag", 49))
        .Throw();
}

std::u16string GetElementText(const XmlNode& element) {
    std::u16string text;
    for (const std::u16string& piece : element.texts) text += piece;
    return text;
}

std::u16string GetMandatoryTagText(const XmlNode& node, const char* name) {
    return GetElementText(GetMandatoryTag(node, name));
}

std::string JoinPath(const std::string& a, const std::string& b) {
    std::string joined = a;
    // Only the characters at the seam are checked. Example: "a" and "b" give "a/b", while an empty
    // a with "b" gives "/b".
    const bool seam = (!a.empty() && a.back() == '/') || (!b.empty() && b.front() == '/');
    if (!seam) joined += '/';
    joined += b;
    return joined;
}

void SplitFirstSegment(const std::string& path, std::string& first, std::string& rest) {
    if (path.empty()) return;
    // Examples: "/c/d/e" gives "c" and "d/e"; "c" gives "c" and an empty rest; "//x" gives an
    // empty first and "x".
    const std::size_t start = path.front() == '/' ? 1 : 0;
    const std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) {
        first = path.substr(start);
        rest.clear();
    } else {
        first = path.substr(start, slash - start);
        rest = path.substr(slash + 1);
    }
}

std::string PercentEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (KeptByPercentEncode(byte)) {
            encoded += c;
        } else {
            encoded += '%';
            // Each byte is escaped on its own, so UTF-8 text gets one escape per byte: "a b/é"
            // gives "a%20b/%C3%A9".
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0xF];
        }
    }
    return encoded;
}

std::string ToLower(const std::string& text) {
    // ASCII only: the C library's tolower follows the locale, and names
    // must fold the same way whatever the host process set.
    std::string lower = text;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

std::uint64_t NextPowerOfTwo(std::uint64_t n) {
    if (n < 2) return 1;
    // Above 2^63 the doubling would overflow to 0 and never reach n, so 0 is answered before the
    // loop. Example: 5 gives 8, and 8 gives 8.
    if (n > (std::uint64_t{1} << 63)) return 0;
    std::uint64_t power = 1;
    while (power < n) power <<= 1;
    return power;
}

std::uint64_t ParseDecimal(const std::string& text) {
    std::uint64_t value = 0;
    Common::ParseNumber(&value, text.c_str(), 10);
    return value;
}

std::uint64_t ParseDecimal(const std::u16string& text) {
    std::uint64_t value = 0;
    Common::ParseNumber(&value, text.c_str(), 10);
    return value;
}

std::uint64_t ParseIsoTimeMs(const std::u16string& text) {
    return ParseTimeMs(Common::TimeFormatISO(Common::TimeFormatISO::kDateAndTime, Common::TimeFormatISO::kWithZone, 1),
                       text);
}

std::uint64_t ParseRfc1123TimeMs(const std::u16string& text) {
    return ParseTimeMs(Common::TimeFormatRFC1123(), text);
}

std::string ToUtf8(const std::u16string& text) {
    std::string out;
    Common::Utf16ToUtf8(out, text.c_str(), text.size());
    return out;
}

std::u16string Utf8ToUtf16(const std::string& text) {
    std::u16string out;
    if (Common::Utf8ToUtf16(out, text.c_str(), text.size())) return out;
    // Invalid UTF-8 falls back rather than failing, so a listed name always gets some text.
    return WidenLatin1(text);
}

std::u16string WidenLatin1(const std::string& text) {
    std::u16string wide;
    for (char c : text) {
        if (c == '\0') break;
        // The cast through unsigned char keeps byte 0xE9 as U+00E9, not a sign-extended value.
        wide += static_cast<char16_t>(static_cast<unsigned char>(c));
    }
    return wide;
}

}  // namespace Storage
}  // namespace Network
