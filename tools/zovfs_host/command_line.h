#ifndef TOOLS_ZOVFS_HOST_COMMAND_LINE_H
#define TOOLS_ZOVFS_HOST_COMMAND_LINE_H

// The commands given after LIBRARY CONFIG, separated by lone ';' arguments.
// All of them are read before anything is loaded, so that a usage error
// never leaves a mount behind.

#include <cstdint>
#include <string>
#include <vector>

namespace ZovHost {

enum class CommandKind { Mount, List, Stat, Put, Get, Move, Remove, MakeDir, RemoveDir };

// The default and the largest block of put and get.
constexpr std::uint64_t kDefaultBlockSize = std::uint64_t{1} << 20;
constexpr std::uint64_t kLargestBlockSize = std::uint64_t{1} << 30;

struct Command {
    CommandKind kind = CommandKind::Mount;
    bool long_listing = false;                      // ls -l
    std::uint64_t block_size = kDefaultBlockSize;   // put and get
    std::vector<std::string> operands;              // paths, in the order written
};

// Reads args into commands; on a bad command fills error and returns false.
bool ParseCommands(const std::vector<std::string>& args, std::vector<Command>& commands, std::string& error);

// The command lines' part of the usage text.
extern const char kCommandUsage[];

}  // namespace ZovHost

#endif
