#ifndef CORE_FILE_UNIX_NAME_CONVERSION_H
#define CORE_FILE_UNIX_NAME_CONVERSION_H

// Local file names are bytes in the locale's code set; the file library
// speaks UTF-16. These convert between the two so that any byte string
// survives the round trip: a byte that the code set cannot decode travels
// as the private-use unit U+F800 | byte (U+F880..U+F8FF) and is written back
// as that byte, whichever character that unit would otherwise be. A
// character of that range that the code set does decode travels as those
// units for its bytes, so that it too comes back as the bytes it was.
//
// The code set is the one of the LC_CTYPE locale at the first conversion
// that needs a converter (a host sets its locale with setlocale before
// that); it then stays for the life of the process. The C locale's ASCII is
// taken as UTF-8. Any thread may convert.

#include <string>

// The NUL-terminated bytes decoded with the locale's code set; empty when
// the conversion fails.
std::u16string NativeToWidePath(const char* bytes);

// The NUL-terminated UTF-16 text encoded for the file system; empty when the
// conversion fails (a character the code set cannot encode). Callers treat
// an empty result of a non-empty text as a failed name.
std::string WideToNativePath(const char16_t* text);

#endif
