// The directory defaults that do more than refuse.
#include "core/include/file/dir.h"

namespace {

constexpr char kSource[] = "core/file/dir";

}  // namespace

// Reports zero for all three sizes and records NotSupported as the last error instead of throwing.
void i_dir::GetDriveSize(std::uint64_t* total, std::uint64_t* free, std::uint64_t* available) {
    *total = 0;
    *free = 0;
    *available = 0;
    last_error() = Common::MakeFileError(Common::FileErrorCode::NotSupported,
                                         Common::MakeErrorLocation(kSource, "GetDriveSize", 40));
}

void i_dir::GetVolumeLabel(char16_t* buffer, std::uint32_t size) {
    // A zero-size buffer is left untouched; otherwise the label comes back empty.
    if (size != 0) buffer[0] = u'\0';
    last_error() = Common::MakeFileError(Common::FileErrorCode::NotSupported,
                                         Common::MakeErrorLocation(kSource, "GetVolumeLabel", 48));
}

// The pair holds the opened current directory and the resolver's answer. When the resolver answers
// null, the directory is freed, OutOfMemory is recorded, and the result is null, null.
std::pair<i_dir*, void*> i_dir::ResolveSymLinks(resolver* resolver) {
    i_dir* dir = OpenDir(u".");
    if (failed() || resolver == nullptr) return {dir, nullptr};
    if (void* resolved = resolver->Resolve()) return {dir, resolved};
    delete dir;
    last_error() = Common::MakeFileError(Common::FileErrorCode::OutOfMemory,
                                         Common::MakeErrorLocation(kSource, "ResolveSymLinks", 60));
    return {nullptr, nullptr};
}
