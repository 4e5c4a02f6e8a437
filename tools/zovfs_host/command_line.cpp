/*
 * Turns the host tool's arguments into a list of commands. ParseCommands splits the arguments at
 * each lone ";" and passes each group to ParseOne. ParseOne looks the first word up in the table
 * from Forms and takes that command's options, which are allowed only right after its name. It
 * then checks the count of the remaining words against the form. The same table supplies the
 * synopsis shown in errors.
 */
#include "tools/zovfs_host/command_line.h"

#include <cerrno>
#include <cstdlib>
#include <map>

namespace ZovHost {

// The synopses here and those in Forms are separate strings, so changing a command's syntax means
// editing both.
const char kCommandUsage[] =
    "commands, separated by a lone ';' argument (\\; in a shell):\n"
    "  mount                                   only mount and unmount\n"
    "  ls [-l] PATH                            list a directory\n"
    "  stat PATH                               kind, size and times\n"
    "  put [--block-size BYTES] LOCAL REMOTE   create or replace REMOTE by appends\n"
    "  get [--block-size BYTES] REMOTE LOCAL   read REMOTE into LOCAL (- for stdout)\n"
    "  mv FROM TO | rm PATH | mkdir PATH | rmdir PATH\n";

namespace {

// operands is the exact number of words a command must have left once its options are taken.
struct Form {
    CommandKind kind;
    std::size_t operands;
    const char* synopsis;
};

const std::map<std::string, Form>& Forms() {
    // Built once, on the first call, and shared by every later lookup.
    static const std::map<std::string, Form> forms = {
        {"mount", {CommandKind::Mount, 0, "mount"}},
        {"ls", {CommandKind::List, 1, "ls [-l] PATH"}},
        {"stat", {CommandKind::Stat, 1, "stat PATH"}},
        {"put", {CommandKind::Put, 2, "put [--block-size BYTES] LOCAL REMOTE"}},
        {"get", {CommandKind::Get, 2, "get [--block-size BYTES] REMOTE LOCAL"}},
        {"mv", {CommandKind::Move, 2, "mv FROM TO"}},
        {"rm", {CommandKind::Remove, 1, "rm PATH"}},
        {"mkdir", {CommandKind::MakeDir, 1, "mkdir PATH"}},
        {"rmdir", {CommandKind::RemoveDir, 1, "rmdir PATH"}},
    };
    return forms;
}

bool ParseBlockSize(const std::string& text, std::uint64_t& size) {
    // Demanding a leading digit keeps strtoull from accepting leading spaces or a sign, where "-1"
    // would wrap to a huge value.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // errno catches overflow and *end any trailing non-digit; zero is refused, so the accepted
    // range is 1 to kLargestBlockSize.
    if (errno != 0 || *end != '\0' || value == 0 || value > kLargestBlockSize) return false;
    size = value;
    return true;
}

// One command: its words up to the next ';'.
bool ParseOne(const std::vector<std::string>& words, Command& command, std::string& error) {
    if (words.empty()) {
        error = "an empty command (two ';' in a row, or one at either end)";
        return false;
    }
    const auto form = Forms().find(words[0]);
    if (form == Forms().end()) {
        error = "unknown command '" + words[0] + "'";
        return false;
    }
    command.kind = form->second.kind;
    std::size_t next = 1;
    // Options are taken only in these places: "-l" right after ls and "--block-size BYTES" right
    // after put or get; anywhere else they count as operands.
    if (command.kind == CommandKind::List && next < words.size() && words[next] == "-l") {
        command.long_listing = true;
        ++next;
    }
    if ((command.kind == CommandKind::Put || command.kind == CommandKind::Get) && next < words.size() &&
        words[next] == "--block-size") {
        if (next + 1 >= words.size() || !ParseBlockSize(words[next + 1], command.block_size)) {
            error = words[0] + ": --block-size takes a number of bytes from 1 to " +
                    std::to_string(kLargestBlockSize);
            return false;
        }
        next += 2;
    }
    command.operands.assign(words.begin() + static_cast<std::ptrdiff_t>(next), words.end());
    if (command.operands.size() != form->second.operands) {
        error = std::string("expected: ") + form->second.synopsis;
        return false;
    }
    // ls and stat accept an empty operand; every other command needs a nonempty path.
    for (const std::string& operand : command.operands) {
        if (operand.empty() && command.kind != CommandKind::List && command.kind != CommandKind::Stat) {
            error = words[0] + ": an empty path";
            return false;
        }
    }
    return true;
}

}  // namespace

bool ParseCommands(const std::vector<std::string>& args, std::vector<Command>& commands, std::string& error) {
    if (args.empty()) return true;  // no commands: the self-check
    std::vector<std::string> words;
    // The loop runs one step past the last argument so the final group is parsed too, which makes
    // a trailing ";" leave an empty group and fail. Example: mount ; ls -l / makes two commands.
    for (std::size_t i = 0; i <= args.size(); ++i) {
        if (i < args.size() && args[i] != ";") {
            words.push_back(args[i]);
            continue;
        }
        Command command;
        // On failure, the commands parsed before it stay in commands; the caller gets only false
        // and error.
        if (!ParseOne(words, command, error)) return false;
        commands.push_back(command);
        words.clear();
    }
    return true;
}

}  // namespace ZovHost
