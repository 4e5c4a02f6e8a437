#ifndef CORE_COMMON_FILE_OBJECT_H
#define CORE_COMMON_FILE_OBJECT_H

#include <cstdint>

#include "core/common/error.h"

// The base of every file-library object: its sticky last error and the entry
// for tagged requests.
//
// A failing operation stores its error here; operations that check the
// sticky error return at once, doing nothing, while it is set. Callers read
// it after a call and take it out with Common::Error::TakeError, which also
// resets it.

// The frame of every tagged request: a u64 whose low four bytes are the
// tag's ASCII letters in memory order (first letter lowest); the tag's own
// fields follow, and answers are written back into the same record.
struct ioctl_request {
    std::uint64_t tag;
};

class file_object {
public:
    virtual ~file_object();

    // Handles a tagged request. The default stores 0x4000e "The operation is
    // not supported." (unless an error is already stored) and leaves the
    // record unchanged.
    virtual void IOCTL(ioctl_request* request);

    Common::Error& last_error() { return last_error_; }
    const Common::Error& last_error() const { return last_error_; }
    bool failed() const { return last_error_.Failed(); }

private:
    Common::Error last_error_;
};

#endif
