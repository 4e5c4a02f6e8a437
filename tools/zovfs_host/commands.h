#ifndef TOOLS_ZOVFS_HOST_COMMANDS_H
#define TOOLS_ZOVFS_HOST_COMMANDS_H

#include "tools/zovfs_host/command_line.h"
#include "tools/zovfs_host/host.h"

namespace ZovHost {

// Runs one command over the mount; true when every call of it succeeded.
// A file or directory it opened is closed again on every path, so that the
// unmount after a failure still finds no open handle.
bool RunCommand(Host& host, const Command& command);

}  // namespace ZovHost

#endif
