#ifndef CORE_FILE_XML_UTF8_H
#define CORE_FILE_XML_UTF8_H

// The strict UTF-8 decoding of the text reader's character data.

#include <cstddef>
#include <string>

// Appends the UTF-16 form of size bytes of UTF-8 to out. Accepted: the
// single bytes tab, line feed, carriage return and 0x20 to 0x7F, and the
// shortest forms of U+0080 to U+10FFFF except surrogates, U+FFFE and U+FFFF
// (stored as pairs above U+FFFF). verbatim also accepts the other control
// bytes but NUL, and U+FFFE and U+FFFF: what a store's names may hold. On
// the first other sequence answers false, sets *bad_offset to the offset of
// its first byte, and leaves out with the units decoded before it.
bool AppendXmlUtf8(std::u16string& out, const char* bytes, std::size_t size,
                   std::size_t* bad_offset, bool verbatim = false);

#endif
