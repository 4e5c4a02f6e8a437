#ifndef CORE_COMMON_RESOURCE_ARCHIVE_H
#define CORE_COMMON_RESOURCE_ARCHIVE_H

// The resource archive: a zip archive beside the library's file (the
// sibling ".dat") or carried inside it (its non-loaded ".zip" section), and
// the resources it holds, one member per resource and locale.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/include/file/dir.h"
#include "core/include/file/file.h"

namespace Common {

// Reads the resource for the preferred locales from the process's archive
// (see ReadResourceForLocale without a locale). A buffer allocated with
// malloc that the caller frees, with *size set; null when there is none.
// Safe from any thread.
void* ReadResource(const char* name, std::uint32_t* size);

// Reads one member whole from the archive: for a locale, the member of
// exactly that locale (OpenResourceForLocale); without one (null), the
// first found for the preferred locales (FindResource). Null when the
// archive is null, the member is missing or empty, a read fails, the read
// comes short or the member fails its check; the buffer is freed then.
void* ReadResourceForLocale(i_dir* archive, const char* name, const char* locale,
                            std::uint32_t* size);

// Opens the member for the first of the preferred locales that has one and
// copies that locale into matched (cut to matched_size - 1 characters);
// when none has one, "en" and the bare name. Null when nothing opens.
i_file* FindResource(i_dir& archive, const char* name, char* matched, std::uint32_t matched_size);

// FindResource over the given locales instead of the process's.
i_file* FindResourceIn(i_dir& archive, const char* name, const std::vector<std::string>& locales,
                       char* matched, std::uint32_t matched_size);

// The member of the locale: the bare name for "en", "<locale>/<name>" for
// any other; a null or empty locale finds nothing. The archive's error from
// a failed lookup is cleared.
i_file* OpenResourceForLocale(i_dir& archive, const char* name, const char* locale);

// The process's archive, opened once from GetModulePathUtf16 and closed at
// exit; null when there is none (the next call tries again).
si_dir* GetResourceZip();

// Opens the archive for the library file at module_path: its sibling
// (ResourceSiblingPath) when that file opens, else the library file itself,
// whose archive is found inside it. Null when neither holds an archive, and
// for a null or empty path (an unknown module path), which opens nothing.
std::unique_ptr<si_dir> OpenResourceZip(const char16_t* module_path);

// The sibling file name: the extension of the path's last component
// replaced by ".dat" ("/opt/lib/libx.so" gives "/opt/lib/libx.dat"), or
// ".dat" appended when that component has none, or when the only '.' is the
// path's first character.
std::u16string ResourceSiblingPath(const std::u16string& module_path);

}  // namespace Common

#endif
