#ifndef CORE_NETWORK_STORAGE_COMMON_REST_UTILITY_H
#define CORE_NETWORK_STORAGE_COMMON_REST_UTILITY_H

// What every part of the REST layer shares: response bodies read as XML,
// required child elements, object paths, percent-encoding, numbers, times
// and the conversions between the store's UTF-8 names and UTF-16 text.
// Stateless; any thread may call them.

#include <cstdint>
#include <memory>
#include <string>

#include "core/file/xml_node.h"

namespace Network {
namespace Storage {

class Request;
class ResponseReceiver;

// Parses the bytes the request's receiver holds as one XML document into
// tree. Throws Common::Error 0x2820001 (cause: 0x3b0001 with the line and
// column where parsing stopped) when they are not one.
void ParseResponseBody(const Request& request, std::unique_ptr<XmlNode>& tree);
void ParseResponseBody(const ResponseReceiver& receiver, std::unique_ptr<XmlNode>& tree);

// The first child of node named name; throws Common::Error 0x2820002 with
// the field "content" = name when there is none.
const XmlNode& GetMandatoryTag(const XmlNode& node, const char* name);
// The element's text pieces joined.
std::u16string GetElementText(const XmlNode& element);
std::u16string GetMandatoryTagText(const XmlNode& node, const char* name);

// a, '/', b, with one '/' at the seam unless a ends or b begins with one
// (then both are kept as they are).
std::string JoinPath(const std::string& a, const std::string& b);
// For a non-empty path: one leading '/' skipped, first := up to the next
// '/', rest := after it (empty without one). An empty path changes nothing.
void SplitFirstSegment(const std::string& path, std::string& first, std::string& rest);
// Letters, digits and - . _ ~ $ ' ( ) , / : = stay; every other byte
// becomes %XX (upper-case hexadecimal).
std::string PercentEncode(const std::string& text);
// Each ASCII letter in lower case.
std::string ToLower(const std::string& text);

// 1 below 2, else the smallest power of two not below n (0 when there is
// none in 64 bits).
std::uint64_t NextPowerOfTwo(std::uint64_t n);
// The decimal value read as far as it goes; 0 without digits.
std::uint64_t ParseDecimal(const std::string& text);
std::uint64_t ParseDecimal(const std::u16string& text);
// Milliseconds since 1970 in whole seconds; 0 for a text that does not
// read.
std::uint64_t ParseIsoTimeMs(const std::u16string& text);
std::uint64_t ParseRfc1123TimeMs(const std::u16string& text);

// UTF-16 to UTF-8.
std::string ToUtf8(const std::u16string& text);
// UTF-8 to UTF-16; a text that is not valid UTF-8 is read as Latin-1.
std::u16string Utf8ToUtf16(const std::string& text);
// Each byte up to the first NUL as one unit of the same value.
std::u16string WidenLatin1(const std::string& text);

}  // namespace Storage
}  // namespace Network

#endif
