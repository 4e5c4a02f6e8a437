// A parked descriptor handed out again must behave like a fresh open with
// the new caller's flags, not keep what its last user left on it (append
// mode set by fcntl, for one).

#include <fcntl.h>
#include <unistd.h>

#include "core/file/unix/file_registry_file_object.h"

namespace file_registry {

namespace {

// Status flags that fcntl F_SETFL can change on an open descriptor.
constexpr int kSettableFlags = O_APPEND | O_ASYNC | O_DIRECT | O_NOATIME | O_NONBLOCK;
// Status flags that only open sets: a descriptor that differs in them is
// not handed out.
constexpr int kOpenOnlyFlags = O_SYNC | O_DSYNC;

}  // namespace

bool PrepareForReuse(int fd, int flags) {
    const int current = fcntl(fd, F_GETFL);
    if (current < 0 || ((current ^ flags) & kOpenOnlyFlags) != 0) return false;
    const int wanted = (current & ~kSettableFlags) | (flags & kSettableFlags);
    if (wanted != current && fcntl(fd, F_SETFL, wanted) != 0) return false;
    const int descriptor_flags = fcntl(fd, F_GETFD);
    if (descriptor_flags < 0) return false;
    const int wanted_descriptor_flags =
        (flags & O_CLOEXEC) != 0 ? descriptor_flags | FD_CLOEXEC : descriptor_flags & ~FD_CLOEXEC;
    if (wanted_descriptor_flags != descriptor_flags && fcntl(fd, F_SETFD, wanted_descriptor_flags) != 0) {
        return false;
    }
    return lseek(fd, 0, SEEK_SET) == 0;
}

}  // namespace file_registry
