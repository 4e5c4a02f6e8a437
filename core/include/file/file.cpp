/*
 * Default bodies for the optional parts of the file interfaces and the ReadExactly helper.
 */
#include "core/include/file/file.h"

namespace {

constexpr char kSource[] = "core/include/file/file";

}  // namespace

i_file::~i_file() = default;
o_file::~o_file() = default;
sized_file::~sized_file() = default;
pread_file::~pread_file() = default;

// Keeps an error already stored; only an object without one gets NotSupported.
void raccess_file::Unlock(std::uint64_t, std::uint64_t) {
    if (failed()) return;
    last_error() = Common::MakeFileError(Common::FileErrorCode::NotSupported,
                                         Common::MakeErrorLocation(kSource, "Unlock", 40));
}

std::uint64_t raccess_file::Rewind() { return Seek(0); }

// Costs three seeks; the restore uses the position read before moving to the end.
std::uint64_t raccess_file::GetSize() {
    const std::uint64_t position = SeekRelative(0);
    const std::uint64_t size = SeekEnd(0);
    Seek(static_cast<std::int64_t>(position));
    return size;
}

void ri_file::LockShared(std::uint64_t, std::uint64_t, bool) {
    if (failed()) return;
    last_error() = Common::MakeFileError(Common::FileErrorCode::NotSupported,
                                         Common::MakeErrorLocation(kSource, "LockShared", 45));
}

// One Read with no retry: asking for 22 bytes and getting 10 with no error stores EndOfFile and
// answers false, so callers need only check failed().
bool ReadExactly(i_file& input, void* buffer, std::uint64_t size) {
    std::uint64_t done = 0;
    input.Read(buffer, size, &done);
    if (done < size && !input.failed()) {
        input.last_error() = Common::MakeFileError(Common::FileErrorCode::EndOfFile,
                                                   Common::MakeErrorLocation(kSource, "Read", 27));
    }
    return done >= size && !input.failed();
}
