#ifndef CORE_NETWORK_STORAGE_COMMON_REST_CONTENT_ERROR_H
#define CORE_NETWORK_STORAGE_COMMON_REST_CONTENT_ERROR_H

#include "core/common/error.h"

namespace Network {
namespace Storage {

// An error with a UTF-16 message and one narrow text field, "content" (its
// field list is "content,$module"): what was missing or wrong in an answer
// of the store. Catalogue texts are referenced, others copied. Code 0 gives
// success; when no record can be had, the shared out-of-memory record.
Common::Error MakeContentError(Common::ErrorCode code, const char16_t* message, const char* content,
                               Common::ErrorLocation location);

}  // namespace Storage
}  // namespace Network

#endif
