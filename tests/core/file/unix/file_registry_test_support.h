#ifndef TESTS_CORE_FILE_UNIX_FILE_REGISTRY_TEST_SUPPORT_H
#define TESTS_CORE_FILE_UNIX_FILE_REGISTRY_TEST_SUPPORT_H

// What the open-file registry's tests share: a temporary folder, lock
// requests in one line, and a look at the locks from another process.

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/file/unix/file_registry.h"

namespace RegistryTesting {

// A new folder made from a mkdtemp template (ending in "XXXXXX"), removed
// with its contents at the end.
class TempDir {
public:
    explicit TempDir(const std::string& name_template = "/tmp/zov-registry-XXXXXX");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Writes a file of size bytes ('a' to 'z' repeating) and answers its path.
    std::string MakeFile(const std::string& name, std::size_t size) const;

private:
    std::string path_;
};

// RegistryLock with a flock filled from the arguments: 0, or the errno of
// the failure. type is F_RDLCK, F_WRLCK or F_UNLCK.
int Lock(int fd, short type, std::int64_t start, std::int64_t length, int command = F_SETLK);

// What another process sees of this process's locks on the file of fd over
// [start, start + length) (length 0: to the end) when it asks for type: the
// l_type F_GETLK answers there (F_UNLCK when it could lock), or -1 when the
// look failed. A forked child makes the one fcntl call and ends.
int SeenByOtherProcess(int fd, std::int64_t start, std::int64_t length, short type = F_WRLCK);

// A lock that another process holds on the file at path: a forked child
// opens the file, takes the lock with F_SETLK and keeps it until Release or
// the end of the holder. Every wait for the child is bounded.
class OtherProcessLock {
public:
    OtherProcessLock(const std::string& path, short type, std::int64_t start, std::int64_t length);
    ~OtherProcessLock();
    OtherProcessLock(const OtherProcessLock&) = delete;
    OtherProcessLock& operator=(const OtherProcessLock&) = delete;

    // Whether the child reported the lock taken.
    bool Held() const { return held_; }
    // Ends the child, and with it its lock; true once it has ended.
    bool Release();

private:
    pid_t child_ = -1;
    int release_ = -1;  // write end of a pipe: a byte there tells the child to end
    bool held_ = false;
};

// The lock requests of this process that wait in the system (fcntl
// F_SETLKW) for a lock on the file at path, as /proc/locks lists them; -1
// when that cannot be read.
int WaitingInSystem(const std::string& path);

// The number of descriptors open in this process.
std::size_t OpenDescriptorCount();

// Whether fd is an open descriptor (asked without closing anything).
bool IsOpen(int fd);

// The registry's book of the file behind fd; fails the test when the
// registry does not know fd.
internal::FileState Inspect(int fd);

// The size of the file at path, -1 when it cannot be read.
std::int64_t FileSize(const std::string& path);

}  // namespace RegistryTesting

#endif
