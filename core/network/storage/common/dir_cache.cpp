/*
 * Keeps one directory's listing in memory and fills in its entries lazily while a walk passes
 * them. Merge swaps in a fresh listing but carries over earlier completed entries; Next moves a
 * name cursor forward in name order, calling the caller's completer on incomplete entries and
 * erasing those the store reports not found. Both take the same recursive mutex, so a completer
 * runs with the lock held.
 */
#include "core/network/storage/common/dir_cache.h"

#include <utility>

#include "core/common/error.h"
#include "core/common/text_conversion.h"
#include "core/common/trace.h"
#include "core/network/storage/common/dir_error.h"
#include "core/network/storage/common/dir_path.h"

namespace Network {
namespace Storage {

// A default DirEntry (kEntryNotYetRead, sizes -1) is incomplete. A regular entry of size 0 counts
// as read.
bool IsComplete(const DirEntry& entry) {
    if (entry.type == kEntryDirectory) return true;
    return entry.type == kEntryRegular && entry.size >= 0 && entry.allocated_size >= 0;
}

void DropUnlistableNames(DirectoryEntryMap& listing, const std::u16string& directory) {
    // erase hands back the following position, so the loop advances itself only when it keeps a
    // name.
    for (auto at = listing.begin(); at != listing.end();) {
        if (IsListableName(at->first)) {
            ++at;
            continue;
        }
        std::string name;
        std::string where;
        Common::Utf16ToUtf8(name, at->first.data(), at->first.size());
        Common::Utf16ToUtf8(where, directory.data(), directory.size());
        Common::Trace(DirSite("DropUnlistableNames", 160), "listed name '%s' of '%s' dropped", name.c_str(),
                      where.c_str());
        at = listing.erase(at);
    }
}

// Listed entries carry time 0 until read, so a cached "a" completed with time 1700 beats the
// listed "a" with time 0 and keeps its sizes.
void ListingCache::Merge(DirectoryEntryMap listing) {
    Common::RecursiveMutexLocker hold(mutex_);
    if (!entries_.empty()) {
        for (auto& listed : listing) {
            const auto cached = entries_.find(listed.first);
            if (cached != entries_.end() &&
                cached->second.modification_time > listed.second.modification_time) {
                listed.second = cached->second;
            }
        }
    }
    entries_ = std::move(listing);
}

bool ListingCache::Next(std::u16string& name, DirEntry& entry, const Completer& complete) {
    Common::RecursiveMutexLocker hold(mutex_);
    // upper_bound makes the returned name the cursor for the next call; an empty name starts at
    // the first entry.
    auto at = entries_.upper_bound(name);
    while (at != entries_.end()) {
        if (!IsComplete(at->second)) {
            try {
                // The completed entry is not checked again: whatever the completer returns is
                // stored and handed out.
                at->second = complete(at->first);
            } catch (const Common::Error& error) {
                if (error.Code() != Common::FileErrorCode::NotFound) throw;
                at = entries_.erase(at);  // left the store after the listing
                continue;
            }
        }
        name = at->first;
        entry = at->second;
        return true;
    }
    return false;
}

}  // namespace Storage
}  // namespace Network
