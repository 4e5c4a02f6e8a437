#ifndef CORE_NETWORK_STORAGE_COMMON_CLIENT_SETTINGS_H
#define CORE_NETWORK_STORAGE_COMMON_CLIENT_SETTINGS_H

#include <cstdint>

namespace Network {
namespace Storage {

// The numbers of one connection: fixed periods and limits, and the three
// values the mount's configuration sets. Copied by value.
struct ClientSettings {
    // The period of a lockable file's lock renewal.
    std::uint64_t lock_period_ms = 180000;
    // The period of the background size commit of a file open for appending.
    std::uint64_t size_update_period_ms = 600000;
    // How old another client's lock journal may grow before it is removed.
    std::uint64_t lock_journal_expiry_ms = 600000;
    // Retries of a REST request after its first attempt.
    std::uint32_t request_retries = 3;
    std::uint32_t file_chunk_size = 0;
    std::uint32_t max_parallel_writes = 1;
    std::uint32_t max_parallel_reads = 4;
};

}  // namespace Storage
}  // namespace Network

#endif
