#ifndef CORE_COMMON_TIME_FORMAT_TEXT_H
#define CORE_COMMON_TIME_FORMAT_TEXT_H

#include <string>

// Byte-per-unit text helpers shared by the time formats, kept apart from the
// rest of the library; not for use elsewhere.
namespace Common {
namespace time_format_internal {

// Each byte becomes one UTF-16 unit of the same value.
std::u16string WidenBytes(const std::string& text);

// Each unit up to U+00FF becomes the byte of the same value; any larger unit
// becomes '?', so no character outside Latin-1 can pass for a digit or a
// letter of the forms.
std::string NarrowLatin1(const std::u16string& text);

}  // namespace time_format_internal
}  // namespace Common

#endif
