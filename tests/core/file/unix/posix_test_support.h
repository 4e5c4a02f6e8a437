#ifndef TESTS_CORE_FILE_UNIX_POSIX_TEST_SUPPORT_H
#define TESTS_CORE_FILE_UNIX_POSIX_TEST_SUPPORT_H

// What the tests of the local files, directories and iterators share: a
// temporary folder and short ways to make and read entries in it.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/common/file_object.h"
#include "core/file/unix/posixsp.h"
#include "core/include/file/dir.h"

namespace PosixTesting {

// A new folder under /tmp, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name.
    std::string At(const std::string& name) const;

private:
    std::string path_;
};

// Writes (replaces) the file with the bytes.
void WriteFile(const std::string& path, const std::string& bytes);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
struct stat StatOf(const std::string& path);

// ASCII or any byte text as UTF-16, one unit per byte.
std::u16string U16(const std::string& text);
std::string Narrow(const char16_t* text);

inline Common::ErrorCode CodeOf(const file_object& object) { return object.last_error().Code(); }
// The errno kept as the reason of the error (0 when there is none).
int ErrnoOf(const Common::Error& error);

// Runs body in a forked child and answers its exit status (0..255), or
// 1000 + the signal that ended it, or -1 when it did not end within the
// bound (it is then killed).
int RunInChild(const std::function<int()>& body, int bound_ms = 30000);

template <typename T>
using Owned = std::unique_ptr<T>;

inline Owned<rio_dir> LocalDir(const std::string& path) { return Owned<rio_dir>(MakeLocalDir(path)); }

}  // namespace PosixTesting

#endif
