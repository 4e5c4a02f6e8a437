/*
 * Tests how module paths are worked out. A loader name that contains a slash is made absolute
 * against the current directory and normalised by text alone. A bare or empty name stands for the
 * running executable. The recorded module path and its UTF-16 form also match the executable. When
 * widened, bytes above 0x7F map into a private range of units.
 */
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "core/common/module_path.h"

namespace Common {
namespace {

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

std::string CurrentDirectory() {
    char directory[PATH_MAX];
    return getcwd(directory, sizeof(directory)) != nullptr ? directory : "";
}

TEST(ModulePathTest, NamesWithASlashAreMadeAbsoluteAndNormalised) {
    EXPECT_EQ(ModulePathFromLoaderName("/opt/./lib/../lib//libzov_backend_swift.so"),
              "/opt/lib/libzov_backend_swift.so");
    // A ".." at the root stays at the root, so "/../x.so" gives "/x.so".
    EXPECT_EQ(ModulePathFromLoaderName("/../x.so"), "/x.so");
    const std::string here = CurrentDirectory();
    ASSERT_FALSE(here.empty());
    // When the current directory is "/", plain joining would give "//libx.so", so the expected
    // prefix drops to empty. For example, "" + "/libx.so" gives "/libx.so".
    EXPECT_EQ(ModulePathFromLoaderName("sub/../libx.so"), (here == "/" ? "" : here) + "/libx.so");
    EXPECT_EQ(ModulePathFromLoaderName("./libx.so"), (here == "/" ? "" : here) + "/libx.so");
}

TEST(ModulePathTest, ABareNameStandsForTheExecutable) {
    const std::string executable = ModulePathFromLoaderName("libzov_backend_swift.so");
    ASSERT_FALSE(executable.empty());
    // Both sides go through realpath, so symlinks or other spellings of the same file still
    // compare equal.
    EXPECT_EQ(RealPath(executable), RealPath("/proc/self/exe"));
    EXPECT_EQ(ModulePathFromLoaderName(""), executable);
}

TEST(ModulePathTest, TheRecordedPathIsThisExecutable) {
    // The tests link the library's code statically, so its file is the
    // test's own.
    const std::string path = GetModulePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path[0], '/');
    EXPECT_EQ(RealPath(path), RealPath("/proc/self/exe"));
    EXPECT_EQ(GetModulePathUtf16(), WidenModulePath(path));
}

TEST(ModulePathTest, HighBytesWidenIntoThePrivateRange) {
    EXPECT_EQ(WidenModulePath("/lib/a.so"), u"/lib/a.so");
    // Each byte from 0x80 up becomes 0xF800 plus the byte, so 0x80 gives 0xF880 and 0xE9 gives
    // 0xF8E9. The 0x7F byte and ASCII bytes pass through unchanged.
    EXPECT_EQ(WidenModulePath("/\x7F\x80\xE9\xFF"),
              (std::u16string{u'/', 0x7F, 0xF880, 0xF8E9, 0xF8FF}));
}

}  // namespace
}  // namespace Common
