#ifndef TESTS_CORE_FILE_ZIP_TEST_SUPPORT_H
#define TESTS_CORE_FILE_ZIP_TEST_SUPPORT_H

// Archives in an in-memory tree, opened through the reader, and whole-member
// reads.

#include <cstdint>
#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/file/zipfile.h"
#include "tests/support/memory_tree.h"

namespace ZipTesting {

// The file "archive.zip" of the tree, made with the bytes, as a source.
std::unique_ptr<ri_file> MemorySource(ZovTesting::MemoryTree& tree, const std::string& bytes);

struct MemberRead {
    std::string data;
    // The file's error after the read that delivered nothing (or failed).
    Common::Error error;
    int reads = 0;
};

// Reads the file in pieces until a read delivers nothing or fails; bounded
// by the size the file declares.
MemberRead ReadToEnd(i_file& file, std::uint64_t piece);

// Opens the member by name and reads it whole; the directory's error when
// it cannot be opened.
MemberRead ReadMember(i_dir& archive, const char16_t* name, std::uint64_t piece = 4096);

}  // namespace ZipTesting

#endif
