/*
 * Gives the open-file registry's tests a temporary folder, one-line lock requests, and forked
 * child processes that either inspect this process's record locks or hold a lock of their own.
 * Children end through the bare exit system call, and ReapChild collects them, killing any that
 * outlive kChildBound. OtherProcessLock uses two pipes. On the ready pipe the child reports
 * whether F_SETLK succeeded. On the release pipe the parent sends one byte that lets the child end
 * and drop its lock. WaitingInSystem and OpenDescriptorCount read Linux's /proc.
 */
#include "tests/core/file/unix/file_registry_test_support.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace RegistryTesting {

TempDir::TempDir(const std::string& name_template) {
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
    // template.
    std::vector<char> name(name_template.begin(), name_template.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp " << name_template << ": " << std::strerror(errno);
        // path_ stays empty here, so the destructor removes nothing.
        return;
    }
    path_ = name.data();
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::MakeFile(const std::string& name, std::size_t size) const {
    const std::string file = path_ + "/" + name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // Bytes cycle through the alphabet: size 28 gives "abcdefghijklmnopqrstuvwxyzab".
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>('a' + i % 26));
    out.close();
    // The stream is checked after close, so a failed final flush also fails the test.
    EXPECT_TRUE(out) << "writing " << file;
    return file;
}

namespace {

// Bounds both the wait for a child's exit and the wait for OtherProcessLock's ready byte.
constexpr auto kChildBound = std::chrono::seconds(10);

struct flock MakeFlock(short type, std::int64_t start, std::int64_t length) {
    struct flock lock;
    // Zeroing first leaves l_pid and any other fields at 0.
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return lock;
}

// Ends a forked child's process with code. The bare system call: a
// sanitizer's end-of-process checks would judge the parent's threads, which
// the child only inherited.
[[noreturn]] void EndChild(int code) {
    syscall(SYS_exit_group, code);
    // Reached only if the system call returns.
    std::abort();
}

// Waits for the child to end, at most the bound, then kills it. Its exit
// code, or -1 when it had to be killed or did not exit.
int ReapChild(pid_t child, const char* what) {
    const auto deadline = std::chrono::steady_clock::now() + kChildBound;
    int status = 0;
    // waitpid answers 0 while the child still runs, so this polls every millisecond until the
    // deadline.
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            // The blocking wait reaps the killed child so that no zombie is left.
            waitpid(child, &status, 0);
            ADD_FAILURE() << "the child that " << what << " did not end";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int Lock(int fd, short type, std::int64_t start, std::int64_t length, int command) {
    struct flock lock = MakeFlock(type, start, length);
    // errno is read right after the failing call, before anything can overwrite it.
    return RegistryLock(fd, command, &lock) == 0 ? 0 : errno;
}

int SeenByOtherProcess(int fd, std::int64_t start, std::int64_t length, short type) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        // Record locks belong to a process: the inherited descriptor asks on
        // the child's behalf, so every lock of the parent is foreign here.
        struct flock lock = MakeFlock(type, start, length);
        // Code 100 means F_GETLK failed and 101 means an unexpected l_type; both reach the default
        // case and give -1.
        int code = 100;
        if (fcntl(fd, F_GETLK, &lock) == 0) {
            code = lock.l_type == F_UNLCK ? 10 : lock.l_type == F_RDLCK ? 11 : lock.l_type == F_WRLCK ? 12 : 101;
        }
        EndChild(code);
    }
    switch (ReapChild(child, "looks at the locks")) {
        case 10:
            return F_UNLCK;
        case 11:
            return F_RDLCK;
        case 12:
            return F_WRLCK;
        default:
            return -1;
    }
}

OtherProcessLock::OtherProcessLock(const std::string& path, short type, std::int64_t start,
                                   std::int64_t length) {
    int ready[2];
    int release[2];
    if (pipe(ready) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    if (pipe(release) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        close(ready[0]);
        close(ready[1]);
        return;
    }
    child_ = fork();
    if (child_ == 0) {
        close(ready[0]);
        close(release[1]);
        struct flock lock = MakeFlock(type, start, length);
        const int fd = open(path.c_str(), O_RDWR);
        // F_SETLK does not wait, so a conflicting lock gives 0 immediately rather than blocking
        // the child.
        const char taken = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 1 : 0;
        if (write(ready[1], &taken, 1) != 1) EndChild(100);
        // Held until the parent says so or ends, but not for ever.
        struct pollfd wake = {release[0], POLLIN, 0};
        // The poll wakes on the release byte, on hangup once every write end has closed, or after
        // 60 seconds.
        poll(&wake, 1, 60 * 1000);
        EndChild(0);
    }
    // The parent closes the child's pipe ends whether or not fork succeeded.
    close(ready[1]);
    close(release[0]);
    if (child_ < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        close(ready[0]);
        close(release[1]);
        return;
    }
    release_ = release[1];
    struct pollfd answer = {ready[0], POLLIN, 0};
    char taken = 0;
    // held_ stays false if the child sends nothing within kChildBound, closes the pipe, or reports
    // a failure.
    held_ = poll(&answer, 1, static_cast<int>(std::chrono::milliseconds(kChildBound).count())) == 1 &&
            read(ready[0], &taken, 1) == 1 && taken == 1;
    close(ready[0]);
}

OtherProcessLock::~OtherProcessLock() { Release(); }

bool OtherProcessLock::Release() {
    // child_ becomes -1 after the first call, so the destructor's later Release does nothing.
    if (child_ <= 0) return false;
    // A byte rather than the pipe's end: other children inherit the write
    // end and would keep the pipe open.
    const char go = 1;
    const bool told = write(release_, &go, 1) == 1;
    close(release_);
    if (!told) kill(child_, SIGKILL);
    // True only when the child exited with code 0.
    const bool ended = ReapChild(child_, "holds a lock") == 0;
    child_ = -1;
    return ended;
}

int WaitingInSystem(const std::string& path) {
    struct stat file;
    if (stat(path.c_str(), &file) != 0) return -1;
    std::ifstream locks("/proc/locks");
    if (!locks) return -1;
    // A waiting request follows the lock it waits for, marked "->":
    // "1: -> POSIX  ADVISORY  READ 4711 fe:00:1234 0 9".
    char device[64];
    // Major and minor in two-digit hex, then the inode in decimal. For example, device 254:0 with
    // inode 1234 gives "fe:00:1234".
    std::snprintf(device, sizeof device, "%02x:%02x:%llu", major(file.st_dev), minor(file.st_dev),
                  static_cast<unsigned long long>(file.st_ino));
    const std::string pid = std::to_string(getpid());
    int count = 0;
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, arrow, kind, advisory, type, owner, identity;
        // On a line for a held lock the second field is the kind, not "->", so such lines never
        // match.
        fields >> number >> arrow >> kind >> advisory >> type >> owner >> identity;
        if (arrow == "->" && kind == "POSIX" && owner == pid && identity == device) ++count;
    }
    return count;
}

std::size_t OpenDescriptorCount() {
    std::size_t count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return 0;
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count;
}

// Any error other than EBADF still means the descriptor exists.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

internal::FileState Inspect(int fd) {
    internal::FileState state;
    // When the registry does not know fd, a default FileState is returned after the failure is
    // recorded.
    EXPECT_TRUE(internal::InspectFile(fd, state)) << "the registry does not know descriptor " << fd;
    return state;
}

std::int64_t FileSize(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

}  // namespace RegistryTesting
