// A small host process: loads the library with dlopen, finds its two
// exports, mounts the store a configuration file names and drives
// operations through the operation table, checking that every completion
// comes exactly once, on a library thread, within a bounded wait.
//
//   zovfs_host [--completion-bound-ms MS] [--expect-mount-status STATUS]
//              LIBRARY CONFIG [COMMAND [ARG...] [';' COMMAND [ARG...]]...]
//
// With --expect-mount-status the run succeeds when the mount ends with that
// status (and does nothing more). Without commands the mount must succeed
// and a short self-check runs in a fresh directory of the store. With
// commands the host mounts once, runs them in order, stops at the first
// that fails and always unmounts. Exit status: 0 when everything succeeded,
// 1 otherwise, 2 for a usage error.
//
// A call whose completion does not come within the bound (60 s unless
// given), or a second completion of any call, ends the process at once
// with status 1: the library still holds pointers into the records of that
// call, so nothing may return from the frame that owns them.

#include <dlfcn.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/zovfs_host/command_line.h"
#include "tools/zovfs_host/commands.h"
#include "tools/zovfs_host/host.h"
#include "tools/zovfs_host/self_check.h"
#include "zovfs.h"

namespace {

using ZovHost::Command;
using ZovHost::CommandKind;
using ZovHost::Host;

int Usage(const std::string& problem) {
    if (!problem.empty()) std::fprintf(stderr, "zovfs_host: %s\n", problem.c_str());
    std::fprintf(stderr,
                 "usage: zovfs_host [--completion-bound-ms MS] [--expect-mount-status STATUS] LIBRARY CONFIG\n"
                 "                  [COMMAND [ARG...] [';' COMMAND [ARG...]]...]\n%s",
                 ZovHost::kCommandUsage);
    return 2;
}

bool ParseLong(const char* text, int base, long& value) {
    if (*text == '\0') return false;
    char* end = nullptr;
    value = std::strtol(text, &end, base);
    return *end == '\0';
}

// Runs the commands over a mounted store; true when all of them succeeded.
bool RunCommands(Host& host, const std::vector<Command>& commands) {
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (!ZovHost::RunCommand(host, commands[i])) {
            const std::size_t skipped = commands.size() - i - 1;
            if (skipped > 0) std::fprintf(host.out(), "host: %zu command(s) not run after the failure\n", skipped);
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool expect_status = false;
    long expected = 0;
    long bound_ms = 60000;
    int next = 1;
    while (next < argc && std::strncmp(argv[next], "--", 2) == 0) {
        const std::string option = argv[next];
        if (next + 1 >= argc) return Usage(option + " needs a value");
        if (option == "--expect-mount-status") {
            expect_status = true;
            if (!ParseLong(argv[next + 1], 0, expected)) return Usage("bad status " + std::string(argv[next + 1]));
        } else if (option == "--completion-bound-ms") {
            if (!ParseLong(argv[next + 1], 10, bound_ms) || bound_ms <= 0) {
                return Usage("bad bound " + std::string(argv[next + 1]));
            }
        } else {
            return Usage("unknown option " + option);
        }
        next += 2;
    }
    if (argc - next < 2) return Usage("LIBRARY and CONFIG are needed");
    const char* library_path = argv[next];
    const char* config = argv[next + 1];
    const std::vector<std::string> words(argv + next + 2, argv + argc);
    std::vector<Command> commands;
    std::string problem;
    if (!ZovHost::ParseCommands(words, commands, problem)) return Usage(problem);
    if (expect_status && !commands.empty()) return Usage("--expect-mount-status takes no commands");

    void* library = dlopen(library_path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", library_path, dlerror());
        return 1;
    }
    auto mount = reinterpret_cast<zovfs_mount_fn>(dlsym(library, "zovfs_mount"));
    auto umount = reinterpret_cast<zovfs_umount_fn>(dlsym(library, "zovfs_umount"));
    if (mount == nullptr || umount == nullptr) {
        std::fprintf(stderr, "the library does not export zovfs_mount and zovfs_umount\n");
        return 1;
    }

    // Never destroyed: a library thread may still be inside a done callback,
    // touching its call's record, when main returns.
    static Host* const shared_host = new Host(mount, umount, std::chrono::milliseconds(bound_ms));
    Host& host = *shared_host;
    // File data on stdout: everything else goes to stderr.
    for (const Command& command : commands) {
        if (command.kind == CommandKind::Get && command.operands[1] == "-") host.set_out(stderr);
    }
    // A reader that goes away (get - | head) fails the write instead of
    // killing the host, which then still closes and unmounts.
    std::signal(SIGPIPE, SIG_IGN);
    // Line by line, so that the host's lines and the library's diagnostics
    // on stderr keep their order in a log.
    if (host.out() == stdout) setvbuf(stdout, nullptr, _IOLBF, 0);
    const int status = host.Mount(config);
    bool ok = true;
    if (expect_status) {
        ok = status == expected;
        if (!ok) std::fprintf(stderr, "mount ended with 0x%x, expected 0x%lx\n", status, expected);
    } else if (status != 0) {
        ok = false;
    } else if (commands.empty()) {
        ZovHost::RunSelfCheck(host);
        ok = host.Unmount() == 0;
    } else {
        host.Expect(host.ops_size() == sizeof(zovfs_ops_t), "the table holds 23 entries");
        ok = host.WellBehaved() && RunCommands(host, commands);
        ok = host.Unmount() == 0 && ok;
    }
    ok = host.WellBehaved() && ok;
    std::fprintf(host.out(), "%s\n", ok ? "host: all checks passed" : "host: FAILED");
    // The library stays loaded: its threads may still be ending.
    return ok ? 0 : 1;
}
