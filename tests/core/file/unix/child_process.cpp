/*
 * Spawns programs with an edited environment and waits for them up to a time limit, turning the
 * wait status into a ProcessEnd. RunCaseInNewProcess reruns this same test binary through
 * /proc/self/exe with a filter for one case, dropping the inherited GoogleTest report and shard
 * variables. The child case calls EndChildCase so that its process ends with kChildCasePassed,
 * which the parent can tell apart from a skip (0) or a failure (1). TemporaryDirectory makes a
 * mkdtemp folder under /tmp and removes it with its contents when destroyed.
 */
#include "tests/core/file/unix/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

// The inherited environment is read through environ to build the child's copy.
extern char** environ;

namespace ZovTesting {

namespace {

// Inherited variables named in any setting are dropped, then each setting with a value is
// appended; e.g. environ {A=0, B=2, C=3} with {A="1", B=none} gives {C=3, A=1}. An entry without
// '=' is matched by its whole text.
std::vector<std::string> ChangedEnvironment(const std::vector<EnvironmentSetting>& settings) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& setting : settings) replaced = replaced || setting.name == name;
        if (!replaced) result.push_back(text);
    }
    for (const auto& setting : settings) {
        if (setting.value) result.push_back(setting.name + "=" + *setting.value);
    }
    return result;
}

// The pointers point into texts, so texts must outlive them and must not be resized; the final
// null ends argv or envp.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

ProcessEnd EndFromStatus(int status) {
    ProcessEnd end;
    // Without WUNTRACED, waitpid only reports exits and deaths by signal, so anything that is not
    // an exit is taken as a signal.
    if (WIFEXITED(status)) {
        end.kind = ProcessEnd::Kind::kExited;
        end.value = WEXITSTATUS(status);
    } else {
        end.kind = ProcessEnd::Kind::kSignalled;
        end.value = WTERMSIG(status);
    }
    return end;
}

}  // namespace

std::string ProcessEnd::Describe() const {
    switch (kind) {
        case Kind::kExited:
            return "exited with " + std::to_string(value);
        case Kind::kSignalled:
            return std::string("killed by signal ") + std::to_string(value) + " (" +
                   ::strsignal(value) + ")";
        case Kind::kTimedOut:
            return "still running at the time limit (killed)";
        case Kind::kNotStarted:
            // For kNotStarted the value is an error number, which strerror turns into text.
            return std::string("not started: ") + std::strerror(value);
    }
    return "?";
}

ProcessEnd RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                      const std::vector<EnvironmentSetting>& environment,
                      std::chrono::milliseconds limit) {
    std::vector<std::string> argument_texts{program};
    argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment_texts = ChangedEnvironment(environment);
    std::vector<char*> argv = Pointers(argument_texts);
    std::vector<char*> envp = Pointers(environment_texts);

    ProcessEnd end;
    pid_t pid = 0;
    // Without a '/', posix_spawnp searches PATH; with one, the path is used as given.
    const int spawned = program.find('/') == std::string::npos
                            ? ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(),
                                             envp.data())
                            : ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(),
                                            envp.data());
    if (spawned != 0) {
        // posix_spawn returns the error number itself rather than setting errno, and the kind
        // stays kNotStarted.
        end.value = spawned;
        return end;
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // WNOHANG makes this a poll, repeated every 5 ms until the deadline; EINTR just retries.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return EndFromStatus(status);
        if (done < 0 && errno != EINTR) {
            // Any other waitpid error gives up and returns errno in value, leaving the kind at
            // kNotStarted.
            end.value = errno;
            return end;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    end.kind = ProcessEnd::Kind::kTimedOut;
    return end;
}

ProcessEnd RunCaseInNewProcess(const std::string& test_case,
                               std::vector<EnvironmentSetting> environment,
                               std::chrono::milliseconds limit) {
    for (const char* name : {"GTEST_OUTPUT", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX",
                             "GTEST_SHARD_STATUS_FILE", "GTEST_FILTER"}) {
        // A setting without a value removes the inherited value, so only the argument below
        // chooses the case and the child writes no report of its own.
        environment.push_back({name, std::nullopt});
    }
    // /proc/self/exe names the running binary, so the child runs the same tests as the parent.
    return RunProcess("/proc/self/exe", {"--gtest_filter=" + test_case}, environment, limit);
}

void EndChildCase() {
    // A failed case returns here, so GoogleTest reports it and exits with 1.
    if (::testing::Test::HasFailure()) return;
    // _Exit runs no destructors and does not flush stdio, so output is flushed first.
    std::fflush(nullptr);
    std::_Exit(kChildCasePassed);
}

void NoCoreFile() {
    // Both the soft and the hard limit are set to zero; a failure of setrlimit is ignored.
    const struct rlimit none = {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

TemporaryDirectory::TemporaryDirectory() {
    char pattern[] = "/tmp/zov_file_unix_XXXXXX";
    // mkdtemp fills in the XXXXXX in place; if it fails, path_ stays empty.
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    if (path_.empty()) return;
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace ZovTesting
