#ifndef CORE_COMMON_INTERN_STRING_H
#define CORE_COMMON_INTERN_STRING_H

namespace Common {

// Answers the process-wide copy of the text, made on the first request for
// it, so that the pointer outlives the caller's text (up to process exit).
// Thread-safe. A null text answers null.
const char* InternString(const char* text);

}  // namespace Common

#endif
