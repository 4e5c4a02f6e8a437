#ifndef TOOLS_ZOVFS_HOST_SELF_CHECK_H
#define TOOLS_ZOVFS_HOST_SELF_CHECK_H

#include "tools/zovfs_host/host.h"

namespace ZovHost {

// The short job run when no command is given, in a fresh directory of the
// store: make a directory, create and append a file, sync, stat, read back,
// list, rename, remove. Failures are recorded in the host.
void RunSelfCheck(Host& host);

}  // namespace ZovHost

#endif
