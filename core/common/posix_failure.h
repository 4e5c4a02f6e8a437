#ifndef CORE_COMMON_POSIX_FAILURE_H
#define CORE_COMMON_POSIX_FAILURE_H

#include "core/common/error.h"

namespace Common {

// Throws Error(code, location) with the result attached as errno reason when
// a pthread call's result is not 0.
void ThrowIfPosixFailure(int result, ErrorCode code, ErrorLocation location);

}  // namespace Common

#endif
