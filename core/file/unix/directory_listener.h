#ifndef CORE_FILE_UNIX_DIRECTORY_LISTENER_H
#define CORE_FILE_UNIX_DIRECTORY_LISTENER_H

// What i_dir::EnableNotification registers: an object of the caller's,
// shared by reference count, that hears when a watched directory changes.

#include <atomic>
#include <cstdint>

#include "core/include/file/dir.h"

class directory_listener {
public:
    // Called on the directory watcher's thread, without the watcher's lock
    // held (so it may enable, switch off or re-arm notification), with a
    // directory over the changed one's path that is valid only during the
    // call. It must not throw: nobody on that thread could handle it.
    virtual void Notify(i_dir* directory) noexcept = 0;
    virtual ~directory_listener() = default;

    void AddReference() noexcept { references_.fetch_add(1, std::memory_order_relaxed); }
    // Destroys the listener when the last reference goes.
    void Release() noexcept {
        if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    std::uint64_t References() const noexcept { return references_.load(std::memory_order_acquire); }

protected:
    // The maker holds the first reference.
    directory_listener() = default;
    directory_listener(const directory_listener&) = delete;
    directory_listener& operator=(const directory_listener&) = delete;

private:
    std::atomic<std::uint64_t> references_{1};
};

#endif
