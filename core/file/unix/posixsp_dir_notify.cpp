// Change notification of a local directory, through the directory watcher.
#include "core/file/unix/dir_watcher.h"
#include "core/file/unix/directory_listener.h"
#include "core/file/unix/posixsp_classes.h"

// A directory that goes away switches its notification off.
posix_dir::~posix_dir() { WatchRelease(*this, watch_record_); }

// A null listener switches notification off. Otherwise the listener is registered in watch_record_
// through the directory watcher.
void posix_dir::EnableNotification(directory_listener* listener) {
    if (listener == nullptr) {
        WatchRelease(*this, watch_record_);
    } else {
        // Thread and memory failures return early with their own error; a successful registration
        // falls through and clears the error.
        switch (WatchRegister(*this, watch_record_, listener)) {
            case watch_outcome::registered:
                break;
            case watch_outcome::thread_failed:
                last_error() = PlainFileError(Common::FileErrorCode::OpenFailed, "EnableNotification", 900);
                return;
            case watch_outcome::out_of_memory:
                last_error() = PlainFileError(Common::FileErrorCode::OutOfMemory, "EnableNotification", 902);
                return;
        }
    }
    last_error() = Common::Error();
}

// Passes the same watch record to WatchRearm; no error is set here.
void posix_dir::RearmNotification() { WatchRearm(watch_record_); }
