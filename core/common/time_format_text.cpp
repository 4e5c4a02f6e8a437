/*
 * Converts between byte strings and UTF-16, one unit per byte, for the ASCII work of the time
 * formats.
 */
#include "core/common/time_format_text.h"

namespace Common {
namespace time_format_internal {

std::u16string WidenBytes(const std::string& text) {
    std::u16string wide;
    wide.reserve(text.size());
    for (char byte : text) wide.push_back(static_cast<unsigned char>(byte));
    return wide;
}

std::string NarrowLatin1(const std::u16string& text) {
    std::string narrow;
    narrow.reserve(text.size());
    // Truncating would turn U+0131 into '1'; mapping it to '?' avoids that.
    for (char16_t unit : text) narrow.push_back(unit <= 0xFF ? static_cast<char>(unit) : '?');
    return narrow;
}

}  // namespace time_format_internal
}  // namespace Common
