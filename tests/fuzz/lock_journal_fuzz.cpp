// One lock journal read as the lock storage reads a stale client's file:
// lines assembled from blocks, each applied as a LOCK or UNLOCK record.
#include <cstddef>
#include <cstdint>

#include "core/network/storage/common/lock_storage_internal.h"
#include "core/network/storage/common/rest/buf_ifile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Network::Storage::LockJournalInternal;
    Network::Storage::buf_ifile<std::uint8_t> journal(data, size);
    LockTable locks;
    LockTable unlocks;
    LoadStaleLocks(journal, locks, unlocks);
    // Every name read back must be a whole line's field: no tab, no feed.
    for (const LockTable* table : {&locks, &unlocks}) {
        for (const auto& file : *table) {
            for (char c : file.first) {
                if (c == '\t' || c == '\n') __builtin_trap();
            }
        }
    }
    return 0;
}
