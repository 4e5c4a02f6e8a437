#ifndef CORE_FILE_XML_PARSE_ERROR_H
#define CORE_FILE_XML_PARSE_ERROR_H

#include <cstdint>

#include "core/common/error.h"

// The error of a document that could not be read: code 0x3b0001, the
// catalogue message "Failed to parse XML.", the caller's raise site and the
// number fields "line" and "column" (field names "line,column,$module");
// every other field answers as a plain record does.
Common::Error MakeXmlParseError(Common::ErrorLocation location, std::uint32_t line,
                                std::uint32_t column);

#endif
