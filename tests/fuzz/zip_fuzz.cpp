// The zip reader over an archive in memory: open it, list every member,
// open each one by its entry and by its name, and read it to the end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/file/zipfile.h"
#include "core/network/storage/common/rest/buf_ifile.h"

namespace {

// A few hundred times the input is what deflate can make of it; reading
// stops after this much per member so that a run stays short.
constexpr std::uint64_t kReadLimit = 4 * 1024 * 1024;

void ReadToEnd(i_file* file) {
    if (file == nullptr) return;
    std::unique_ptr<i_file> owned(file);
    static char buffer[65536];
    std::uint64_t total = 0;
    while (total < kReadLimit) {
        std::uint64_t done = 0;
        owned->Read(buffer, sizeof(buffer), &done);
        if (done == 0 || owned->failed()) break;
        total += done;
    }
    Common::Error::TakeError(owned->last_error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(copy.get(), data, size);
    std::unique_ptr<si_dir> archive = OpenZipArchive(
        std::make_unique<Network::Storage::buf_ifile<std::uint8_t>>(std::move(copy), size));
    if (!archive) return 0;
    std::unique_ptr<i_dir::iterator> entry(archive->GetIterator());
    int members = 0;
    while (entry && !entry->failed() && members < 256) {
        ++members;
        const char16_t* name = entry->GetName();
        (void)entry->GetSize();
        (void)entry->GetType();
        (void)entry->GetModificationTime();
        std::u16string kept = name != nullptr ? std::u16string(name) : std::u16string();
        ReadToEnd(archive->OpenI(entry.get(), false));
        if (!kept.empty()) ReadToEnd(archive->OpenI(kept.c_str(), false));
        Common::Error::TakeError(archive->last_error());
        entry->Next();
    }
    Common::Error::TakeError(archive->last_error());
    // A name that no member has.
    ReadToEnd(archive->OpenI(u"no such member", false));
    return 0;
}
