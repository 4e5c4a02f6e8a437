#ifndef CORE_FILE_PATH_ERROR_H
#define CORE_FILE_PATH_ERROR_H

#include "core/common/error.h"

// Errors of failed file-system calls that carry the paths involved: a
// UTF-16 message like any message error, plus the narrow text field "path"
// (field names "path,$module") or the fields "path1" and "path2" (field
// names "path1,path2,$module"). The texts are copied into the record (a
// catalogue text is referenced). Code 0 gives success.
Common::Error MakePathError(Common::ErrorCode code, const char16_t* message, const char* path,
                            Common::ErrorLocation location);
Common::Error MakeTwoPathError(Common::ErrorCode code, const char16_t* message, const char* path1,
                               const char* path2, Common::ErrorLocation location);

#endif
