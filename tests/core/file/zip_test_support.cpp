/*
 * Helpers that put archive bytes into an in-memory tree as a readable source and read members back
 * whole, collecting the data, the number of reads and the error left after the last read.
 */
#include "tests/core/file/zip_test_support.h"

#include <vector>

namespace ZipTesting {

std::unique_ptr<ri_file> MemorySource(ZovTesting::MemoryTree& tree, const std::string& bytes) {
    tree.AddFile(u"archive.zip", bytes);
    std::unique_ptr<rio_dir> root = tree.OpenRoot();
    return std::unique_ptr<ri_file>(root->OpenIO(u"archive.zip", true));
}

MemberRead ReadToEnd(i_file& file, std::uint64_t piece) {
    MemberRead result;
    std::uint64_t declared = 0;
    // A file that declares no size gets 0 here, which allows only 8 reads.
    if (auto* sized = dynamic_cast<sized_file*>(&file)) declared = sized->GetSize();
    // Every read but the last delivers at least one byte.
    const std::uint64_t bound = declared + 8;
    std::vector<char> buffer(piece);
    for (; result.reads < static_cast<int>(bound); ++result.reads) {
        std::uint64_t done = 0;
        file.Read(buffer.data(), piece, &done);
        result.data.append(buffer.data(), done);
        // The read that ends the loop is counted here, because break skips the loop's own
        // increment.
        if (done == 0 || file.failed()) {
            ++result.reads;
            break;
        }
    }
    result.error = file.last_error();
    return result;
}

MemberRead ReadMember(i_dir& archive, const char16_t* name, std::uint64_t piece) {
    std::unique_ptr<i_file> file(archive.OpenI(name, false));
    if (file == nullptr) {
        MemberRead result;
        result.error = archive.last_error();
        return result;
    }
    return ReadToEnd(*file, piece);
}

}  // namespace ZipTesting
