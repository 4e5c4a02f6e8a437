/*
 * Helpers for the POSIX file tests: a temporary folder that is removed with its contents,
 * whole-file writing and reading, lstat-based checks, conversion between narrow and UTF-16 text at
 * one unit per byte, errno lookup through an error's cause chain, and a runner that bounds how
 * long a forked test body may take.
 */
#include "tests/core/file/unix/posix_test_support.h"

#include <ftw.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace PosixTesting {

namespace {

// Callback for nftw. It returns 0 even when a removal fails, so the walk goes on to the remaining
// entries.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    std::remove(path);
    return 0;
}

}  // namespace

TempDir::TempDir() {
    char pattern[] = "/tmp/posixsp-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

// FTW_DEPTH visits a directory's contents before the directory itself, so std::remove finds it
// empty. FTW_PHYS removes symbolic links themselves and not their targets.
TempDir::~TempDir() { ::nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

std::string TempDir::At(const std::string& name) const { return path_ + "/" + name; }

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Exists(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

struct stat StatOf(const std::string& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status;
}

std::u16string U16(const std::string& text) {
    std::u16string wide;
    // Goes through unsigned char so a byte such as 0xE9 becomes the unit 0x00E9 and not a
    // sign-extended 0xFFE9.
    for (unsigned char byte : text) wide.push_back(byte);
    return wide;
}

std::string Narrow(const char16_t* text) {
    std::string narrow;
    if (text == nullptr) return narrow;
    for (; *text != 0; ++text) narrow.push_back(static_cast<char>(*text));
    return narrow;
}

int ErrnoOf(const Common::Error& error) {
    // Walks the cause chain until it reaches an error that has not failed, and answers the first
    // errno code it finds.
    for (Common::Error cause = error; cause.Failed(); cause = cause.Cause()) {
        if (cause.Code() == Common::CommonErrorCode::Errno) return static_cast<int>(cause.GetNumber("code"));
    }
    return 0;
}

int RunInChild(const std::function<int()>& body, int bound_ms) {
    const pid_t child = ::fork();
    // The child leaves through _exit with the body's result, so it runs none of the exit handlers
    // or destructors it inherited from the test process.
    if (child == 0) ::_exit(body());
    // -2 when fork itself fails.
    if (child < 0) return -2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    int status = 0;
    // Polls every 5 ms. Past the deadline the child is killed and then reaped, so it does not
    // linger as a zombie.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

}  // namespace PosixTesting
