#include "tests/core/file/unix/file_registry_test_support.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace RegistryTesting {

TempDir::TempDir(const std::string& name_template) {
    std::vector<char> name(name_template.begin(), name_template.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp " << name_template << ": " << std::strerror(errno);
        return;
    }
    path_ = name.data();
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::MakeFile(const std::string& name, std::size_t size) const {
    const std::string file = path_ + "/" + name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>('a' + i % 26));
    out.close();
    EXPECT_TRUE(out) << "writing " << file;
    return file;
}

int Lock(int fd, short type, std::int64_t start, std::int64_t length, int command) {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return RegistryLock(fd, command, &lock) == 0 ? 0 : errno;
}

int SeenByOtherProcess(int fd, std::int64_t start, std::int64_t length, short type) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        // Record locks belong to a process: the inherited descriptor asks on
        // the child's behalf, so every lock of the parent is foreign here.
        struct flock lock;
        std::memset(&lock, 0, sizeof lock);
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        lock.l_start = start;
        lock.l_len = length;
        int code = 100;
        if (fcntl(fd, F_GETLK, &lock) == 0) {
            code = lock.l_type == F_UNLCK ? 10 : lock.l_type == F_RDLCK ? 11 : lock.l_type == F_WRLCK ? 12 : 101;
        }
        // The bare system call: a sanitizer's end-of-process checks would
        // judge the parent's threads, which the child only inherited.
        syscall(SYS_exit_group, code);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "the child that looks at the locks did not end";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!WIFEXITED(status)) return -1;
    switch (WEXITSTATUS(status)) {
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

std::size_t OpenDescriptorCount() {
    std::size_t count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return 0;
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count;
}

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

internal::FileState Inspect(int fd) {
    internal::FileState state;
    EXPECT_TRUE(internal::InspectFile(fd, state)) << "the registry does not know descriptor " << fd;
    return state;
}

std::int64_t FileSize(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

}  // namespace RegistryTesting
