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
