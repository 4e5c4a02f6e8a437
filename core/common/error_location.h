#ifndef CORE_COMMON_ERROR_LOCATION_H
#define CORE_COMMON_ERROR_LOCATION_H

#include <cstdint>
#include <string>

namespace Common {

// The raise site of an error: a tag unique to the site, the source path
// ("core/common/error": no build prefix, no extension), the raising
// function and the line. The texts must outlive every error that refers to
// them: string literals, or texts interned with InternString.
struct ErrorLocation {
    std::uint64_t tag;
    const char* file;
    const char* function;
    std::uint32_t line;
};

// Lines are added into the low bits, so every site of one source file gets
// its own tag as long as the file has fewer than this many lines.
constexpr unsigned kErrorTagLineBits = 20;

// A stable per-source-file value (64-bit FNV-1a of the path) with the line
// bits cleared.
constexpr std::uint64_t SourceFileTag(const char* path) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (; *path != '\0'; ++path) {
        hash ^= static_cast<unsigned char>(*path);
        hash *= 0x100000001b3ull;
    }
    return hash & ~((std::uint64_t{1} << kErrorTagLineBits) - 1);
}

// The location of one raise site. Lines are the fixed numbers the site is
// known by, not __LINE__, so tags do not move when the source is edited.
constexpr ErrorLocation MakeErrorLocation(const char* file, const char* function,
                                          std::uint32_t line) {
    return ErrorLocation{SourceFileTag(file) + line, file, function, line};
}

// "0x" and the tag in lower-case hexadecimal; then ", file:line" when the
// file is set; then ", function" when the function is set.
std::string LocationToString(const ErrorLocation& location);

}  // namespace Common

#endif
