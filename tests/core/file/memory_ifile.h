#ifndef TESTS_CORE_FILE_MEMORY_IFILE_H
#define TESTS_CORE_FILE_MEMORY_IFILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/include/file/file.h"

// An i_file over bytes in memory. It can hand out at most a given number of
// bytes per read (0: no limit), fail once a given number of bytes went out,
// and it records the size of every read asked for.
class MemoryIFile final : public i_file {
public:
    explicit MemoryIFile(std::string data, std::uint64_t max_per_read = 0);

    // From then on a read that would go past offset stores 0x40001 and
    // returns nothing.
    void FailAt(std::uint64_t offset) { fail_at_ = offset; }

    void Read(void* buffer, std::uint64_t size, std::uint64_t* done) override;

    std::uint64_t position() const { return position_; }
    const std::vector<std::uint64_t>& requests() const { return requests_; }

private:
    std::string data_;
    std::uint64_t max_per_read_;
    std::uint64_t position_ = 0;
    std::uint64_t fail_at_ = UINT64_MAX;
    std::vector<std::uint64_t> requests_;
};

#endif
