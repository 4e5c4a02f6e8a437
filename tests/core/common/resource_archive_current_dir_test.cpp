// The resource archive of a library whose path is not known, beside files
// in the current directory. The process's current directory is captured on
// its first use, so this binary's only test moves into a directory of its
// own before anything asks for it; nothing else runs meanwhile.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/common/resource_archive.h"
#include "tests/core/file/unix/posix_test_support.h"
#include "tests/core/file/zip_builder.h"

namespace Common {
namespace {

using PosixTesting::TempDir;
using PosixTesting::WriteFile;
using ZipTesting::BuildZip;
using ZipTesting::ZipMember;

constexpr char kName[] = "zov_backend_swift.msg";

std::string MemberOf(si_dir* archive) {
    if (archive == nullptr) return "(no archive)";
    std::uint32_t size = 0;
    void* buffer = ReadResourceForLocale(archive, kName, "en", &size);
    if (buffer == nullptr) return "(no member)";
    std::string bytes(static_cast<const char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

// Back to the directory the test started in, however it ends.
class CurrentDirectoryRestorer {
public:
    CurrentDirectoryRestorer() {
        char path[PATH_MAX];
        if (::getcwd(path, sizeof path) != nullptr) path_ = path;
    }
    ~CurrentDirectoryRestorer() {
        if (!path_.empty()) {
            EXPECT_EQ(::chdir(path_.c_str()), 0);
        }
    }
    CurrentDirectoryRestorer(const CurrentDirectoryRestorer&) = delete;
    CurrentDirectoryRestorer& operator=(const CurrentDirectoryRestorer&) = delete;

private:
    std::string path_;
};

TEST(ResourceArchiveCurrentDirectoryTest, AnUnknownModulePathOpensNoArchiveInTheCurrentDirectory) {
    TempDir here;
    const std::string planted = BuildZip({ZipMember(kName, "planted", ZipTesting::kStored)}).bytes;
    WriteFile(here.At(".dat"), planted);
    WriteFile(here.At("module.dat"), planted);
    const CurrentDirectoryRestorer restorer;
    ASSERT_EQ(::chdir(here.path().c_str()), 0);

    // The planted archive is one the reader takes, and the current directory
    // is this one: a relative module name finds its sibling here.
    ASSERT_EQ(MemberOf(OpenResourceZip(u"module").get()), "planted")
        << "the current directory was captured before the test moved into its own";

    EXPECT_EQ(MemberOf(OpenResourceZip(u"").get()), "(no archive)");
    EXPECT_EQ(MemberOf(OpenResourceZip(nullptr).get()), "(no archive)");
}

}  // namespace
}  // namespace Common
