#ifndef CORE_NETWORK_STORAGE_COMMON_DIR_CACHE_H
#define CORE_NETWORK_STORAGE_COMMON_DIR_CACHE_H

#include <functional>
#include <string>

#include "core/common/recursive_mutex.h"
#include "core/network/storage/common/dir_entry.h"

namespace Network {
namespace Storage {

// The listing of one storage directory object. Listings give objects
// without kind, size and time; a walk completes each object entry the first
// time it reaches it and keeps what it learnt across later listings of the
// same object. Thread-safe: one recursive mutex guards the entries and is
// held while entries are completed, so completions of one cache run one at
// a time.
class ListingCache {
public:
    // Reads one entry of the store by name; throws Common::Error, 0x40011
    // when the entry is gone.
    using Completer = std::function<DirEntry(const std::u16string& name)>;

    // The listing becomes the cache: names it lacks leave, and a cached
    // entry replaces the listed one of the same name when its modification
    // time is later (an entry completed earlier keeps its size and time).
    void Merge(DirectoryEntryMap listing);

    // The first entry whose name is strictly greater than name, completing
    // entries on the way (those that vanished are erased and passed over).
    // True with name and entry set; false at the end, both left alone.
    // Errors of the completer other than 0x40011 are thrown.
    bool Next(std::u16string& name, DirEntry& entry, const Completer& complete);

private:
    Common::RecursiveMutex mutex_;
    DirectoryEntryMap entries_;  // guarded by mutex_
};

// True for an entry that a walk may hand out as it is: a directory, or a
// file whose sizes were read.
bool IsComplete(const DirEntry& entry);

// Removes from a listing of the directory the names that no entry of it can
// have (IsListableName: an object "d/.." would list as ".."), tracing each.
void DropUnlistableNames(DirectoryEntryMap& listing, const std::u16string& directory);

}  // namespace Storage
}  // namespace Network

#endif
