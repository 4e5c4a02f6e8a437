#ifndef TESTS_CORE_FILE_UNIX_CHILD_PROCESS_H
#define TESTS_CORE_FILE_UNIX_CHILD_PROCESS_H

// New processes for what a process reads once: the close guards' mode (read
// when the library is loaded) and the code set of file names (fixed when the
// first name is converted). A parent case runs a child case of its own test
// binary in a fresh process with the environment it needs and judges how
// that process ended; the child case runs only when the parent asked for it.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ZovTesting {

// One variable of a new process's environment: set to the value, or removed
// when there is none. Variables not named are inherited.
struct EnvironmentSetting {
    std::string name;
    std::optional<std::string> value;
};

struct ProcessEnd {
    enum class Kind { kExited, kSignalled, kTimedOut, kNotStarted };
    Kind kind = Kind::kNotStarted;
    int value = 0;  // the exit status, the signal, or errno when not started

    bool ExitedWith(int status) const { return kind == Kind::kExited && value == status; }
    bool KilledBy(int signal) const { return kind == Kind::kSignalled && value == signal; }
    std::string Describe() const;
};

// The exit status of a child case that ran and passed (a skipped case ends
// with 0).
constexpr int kChildCasePassed = 86;

// Runs program (looked up in PATH when it has no '/') with the arguments
// (without argv[0]). Waits at most limit, then kills the process.
ProcessEnd RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                      const std::vector<EnvironmentSetting>& environment,
                      std::chrono::milliseconds limit);

// Runs the case "Suite.Name" of this test binary in a new process. The
// GoogleTest variables that would make the child write the parent's report
// or run a shard of it are removed.
ProcessEnd RunCaseInNewProcess(const std::string& test_case,
                               std::vector<EnvironmentSetting> environment,
                               std::chrono::milliseconds limit = std::chrono::seconds(60));

// Ends a child case's process with kChildCasePassed unless the case failed;
// a failed case returns and GoogleTest exits with 1.
void EndChildCase();

// Keeps a dying child from writing a core file.
void NoCoreFile();

// A fresh directory under /tmp, removed with its contents.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::string& Path() const { return path_; }  // empty when it could not be made

private:
    std::string path_;
};

}  // namespace ZovTesting

#endif
