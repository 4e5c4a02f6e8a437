/*
 * Turns a nonzero pthread result into a thrown Error that carries it as errno reason.
 */
#include "core/common/posix_failure.h"

namespace Common {

void ThrowIfPosixFailure(int result, ErrorCode code, ErrorLocation location) {
    if (result == 0) return;
    Error error(code, location);
    error.AddPosixError(result);
    error.Throw();
}

}  // namespace Common
