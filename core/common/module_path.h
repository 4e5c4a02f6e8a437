#ifndef CORE_COMMON_MODULE_PATH_H
#define CORE_COMMON_MODULE_PATH_H

// The path of the file that holds the library's code, recorded when the
// library is loaded; the resource archive is found beside it or inside it.

#include <string>

namespace Common {

// Asks the loader for the file that holds this code and keeps the answer.
// Runs by itself when the library is loaded.
void RecordModulePath();

// The recorded file as an absolute, normalised path (the loader is asked
// again when nothing was recorded); the empty string when it is unknown.
std::string GetModulePath();

// The same path as UTF-16, one unit per byte (see WidenModulePath).
std::u16string GetModulePathUtf16();

// What GetModulePath makes of a name given by the loader: a name with a '/'
// is made absolute against the current directory and normalised ("." and
// ".." resolved); a bare name stands for the process's executable
// (/proc/self/exe). The empty string when the directory or the link cannot
// be read.
std::string ModulePathFromLoaderName(const std::string& name);

// Each byte becomes one UTF-16 unit; a byte of 0x80 or above becomes
// 0xF800 plus the byte (U+F880 to U+F8FF), as the local file library carries
// bytes that do not decode, so any path opens again.
std::u16string WidenModulePath(const std::string& path);

}  // namespace Common

#endif
