#include "core/common/resource_archive.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/common/locale_preferences.h"
#include "core/common/message_catalogue.h"
#include "core/common/module_path.h"
#include "core/common/recursive_mutex.h"
#include "core/common/text_conversion.h"
#include "core/file/unix/posixsp.h"
#include "core/file/zipfile.h"

namespace Common {

namespace {

constexpr char kBareLocale[] = "en";

std::atomic<si_dir*> g_archive{nullptr};

// Serialises every use of the process's archive: lookups change its error
// slot, which one thread at a time may touch.
RecursiveMutex& ArchiveMutex() {
    static RecursiveMutex mutex;
    return mutex;
}

// At exit; waits for a reader that still holds the archive.
void CloseResourceZip() {
    RecursiveMutexLocker hold(ArchiveMutex());
    delete g_archive.exchange(nullptr, std::memory_order_acq_rel);
}

void CopyLocale(const char* locale, char* matched, std::uint32_t matched_size) {
    if (matched == nullptr || matched_size == 0) return;
    const std::size_t length = std::min<std::size_t>(std::strlen(locale), matched_size - 1);
    std::memcpy(matched, locale, length);
    matched[length] = '\0';
}

// Reads the member whole into a buffer allocated with malloc; null when it
// is empty, a read fails or comes short, or it holds more than it declares.
void* ReadWhole(std::unique_ptr<i_file> file, std::uint32_t* size) {
    auto* sized = dynamic_cast<sized_file*>(file.get());
    if (sized == nullptr || file->failed()) return nullptr;
    const std::uint64_t length = sized->GetSize();
    if (length == 0 || length > UINT32_MAX || file->failed()) return nullptr;
    void* buffer = std::malloc(length);
    if (buffer == nullptr) return nullptr;
    bool whole = ReadExactly(*file, buffer, length);
    if (whole) {
        // A zip member checks its CRC-32 on the read after its last byte;
        // that read must also find nothing more.
        unsigned char beyond;
        std::uint64_t extra = 0;
        file->Read(&beyond, 1, &extra);
        whole = extra == 0 && !file->failed();
    }
    if (!whole) {
        std::free(buffer);
        return nullptr;
    }
    if (size != nullptr) *size = static_cast<std::uint32_t>(length);
    return buffer;
}

}  // namespace

i_file* OpenResourceForLocale(i_dir& archive, const char* name, const char* locale) {
    if (name == nullptr || locale == nullptr || locale[0] == '\0') return nullptr;
    std::string member;
    if (std::strcmp(locale, kBareLocale) != 0) {
        member = locale;
        member += '/';
    }
    member += name;
    const std::unique_ptr<char16_t[]> wide = WidenLatin1(member.c_str());
    i_file* file = archive.OpenI(wide.get(), false);
    if (file == nullptr) archive.last_error() = Error();
    return file;
}

i_file* FindResourceIn(i_dir& archive, const char* name, const std::vector<std::string>& locales,
                       char* matched, std::uint32_t matched_size) {
    for (const std::string& locale : locales) {
        i_file* file = OpenResourceForLocale(archive, name, locale.c_str());
        if (file != nullptr) {
            CopyLocale(locale.c_str(), matched, matched_size);
            return file;
        }
    }
    CopyLocale(kBareLocale, matched, matched_size);
    return OpenResourceForLocale(archive, name, kBareLocale);
}

i_file* FindResource(i_dir& archive, const char* name, char* matched, std::uint32_t matched_size) {
    return FindResourceIn(archive, name, GetPreferredLocales(), matched, matched_size);
}

void* ReadResourceForLocale(i_dir* archive, const char* name, const char* locale,
                            std::uint32_t* size) {
    if (archive == nullptr || name == nullptr) return nullptr;
    char matched[32];
    return ReadWhole(std::unique_ptr<i_file>(locale != nullptr
                                                 ? OpenResourceForLocale(*archive, name, locale)
                                                 : FindResource(*archive, name, matched, sizeof(matched))),
                     size);
}

void* ReadResource(const char* name, std::uint32_t* size) {
    // Errors raised while the archive is held ask for texts: with the
    // catalogue loaded first they never wait for its first load, which a
    // thread holding the preferences' mutex may be running and which needs
    // the archive too. On the loading thread itself this returns at once.
    GetMessageText(MessageKey::VendorName);
    try {
        // Copied before the archive is held, so that its mutex is never
        // held while the preferences' one is taken (the first load takes
        // them the other way round).
        const std::vector<std::string> locales = GetPreferredLocales();
        RecursiveMutexLocker hold(ArchiveMutex());
        si_dir* archive = GetResourceZip();
        if (archive == nullptr || name == nullptr) return nullptr;
        char matched[32];
        return ReadWhole(
            std::unique_ptr<i_file>(FindResourceIn(*archive, name, locales, matched, sizeof(matched))),
            size);
    } catch (...) {
        // Out of memory: no resource.
        return nullptr;
    }
}

si_dir* GetResourceZip() {
    si_dir* installed = g_archive.load(std::memory_order_acquire);
    if (installed != nullptr) return installed;
    std::unique_ptr<si_dir> opened = OpenResourceZip(GetModulePathUtf16().c_str());
    if (opened == nullptr) return nullptr;
    // Two threads may race here (or one thread through an error raised
    // while it opens): the first to install wins, the others close theirs.
    if (g_archive.compare_exchange_strong(installed, opened.get(), std::memory_order_acq_rel)) {
        // Made before the exit hook is registered, the mutex outlives it.
        ArchiveMutex();
        std::atexit(CloseResourceZip);
        return opened.release();
    }
    return installed;
}

std::unique_ptr<si_dir> OpenResourceZip(const char16_t* module_path) {
    // An unknown module path names no file: its sibling would be ".dat" in
    // the current directory, whatever file someone put there.
    if (module_path == nullptr || *module_path == u'\0') return nullptr;
    const std::unique_ptr<rio_dir> here(OpenCurrentDirectory());
    if (here == nullptr) return nullptr;
    // No lock is taken (lock_ranges): other processes share the file.
    std::unique_ptr<i_file> file(here->OpenI(ResourceSiblingPath(module_path).c_str(), true));
    if (file == nullptr) file.reset(here->OpenI(module_path, true));
    auto* source = dynamic_cast<ri_file*>(file.get());
    if (source == nullptr || source->failed()) return nullptr;
    file.release();
    return OpenZipArchive(std::unique_ptr<ri_file>(source));
}

std::u16string ResourceSiblingPath(const std::u16string& module_path) {
    const std::size_t dot = module_path.rfind(u'.');
    const std::size_t slash = module_path.rfind(u'/');
    if (dot == std::u16string::npos || dot == 0 || (slash != std::u16string::npos && dot < slash)) {
        return module_path + u".dat";
    }
    return module_path.substr(0, dot) + u".dat";
}

}  // namespace Common
