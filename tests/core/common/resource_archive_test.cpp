/*
 * Tests how resources are found and read. ResourceSiblingPath names the ".dat" file next to a
 * module. FindResourceIn and OpenResourceForLocale try locale members in a set order against a
 * stub that records each request. ReadResourceForLocale is run over an in-memory tree and over a
 * real zip that has a bad CRC. OpenResourceZip prefers the sibling archive, then one inside the
 * library file itself. A process without either has no resources.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/common/message_catalogue.h"
#include "core/common/resource_archive.h"
#include "core/file/zipfile.h"
#include "tests/core/file/unix/posix_test_support.h"
#include "tests/core/file/zip_builder.h"
#include "tests/core/file/zip_test_support.h"
#include "tests/support/memory_tree.h"
#include "tests/support/stub_dir.h"

namespace Common {
namespace {

using PosixTesting::TempDir;
using PosixTesting::U16;
using PosixTesting::WriteFile;
using ZipTesting::BuildZip;
using ZipTesting::ZipMember;

constexpr char kName[] = "zov_backend_swift.msg";

// Only the last extension of the final path part becomes ".dat", so "libx.so.1" gives
// "libx.so.dat". A leading dot after a slash counts as an extension, but a dot at the very start
// of the string does not.
TEST(ResourceArchiveTest, SiblingPath) {
    const struct {
        const char16_t* module;
        const char16_t* sibling;
    } kCases[] = {
        {u"/opt/lib/libzov_backend_swift.so", u"/opt/lib/libzov_backend_swift.dat"},
        {u"/opt/lib/module", u"/opt/lib/module.dat"},
        {u"/opt/lib.d/module", u"/opt/lib.d/module.dat"},
        {u"/opt/lib/libx.so.1", u"/opt/lib/libx.so.dat"},
        {u"/opt/lib/.hidden", u"/opt/lib/.dat"},
        {u"a.b", u"a.dat"},
        {u".profile", u".profile.dat"},
        {u"", u".dat"},
    };
    for (const auto& c : kCases) EXPECT_EQ(ResourceSiblingPath(c.module), c.sibling);
}

// Records the names asked for and opens only the members it holds.
class RecordingArchive : public ZovTesting::StubDir {
public:
    explicit RecordingArchive(std::vector<std::u16string> members) : members_(std::move(members)) {}

    // Every request is recorded. An exact member match gives a new StubFile, which the caller owns
    // and deletes. Any other name sets NotFound in last_error and gives null.
    i_file* OpenI(const char16_t* name, bool lock_ranges) override {
        asked.push_back(name);
        lock_ranges_seen.push_back(lock_ranges);
        for (const std::u16string& member : members_) {
            if (member == name) return new ZovTesting::StubFile;
        }
        last_error() = MakeFileError(FileErrorCode::NotFound, MakeErrorLocation("tests/x", "OpenI", 1));
        return nullptr;
    }
    using ZovTesting::StubDir::OpenI;

    std::vector<std::u16string> asked;
    std::vector<bool> lock_ranges_seen;

private:
    std::vector<std::u16string> members_;
};

// Each preferred locale is tried as "<locale>/name" in order, then the bare name, and the search
// stops at the first hit. An empty locale string is skipped. A bare-name match reports "en". The
// last case shows "en" is reported even when nothing opens.
TEST(ResourceArchiveTest, PreferredLocalesAreTriedInOrderThenTheBareName) {
    const std::vector<std::string> brazilian = {"pt_BR", "pt"};
    const struct {
        std::vector<std::string> locales;
        std::vector<std::u16string> members;
        std::vector<std::u16string> asked;
        const char* matched;
    } kCases[] = {
        {brazilian,
         {u"zov_backend_swift.msg"},
         {u"pt_BR/zov_backend_swift.msg", u"pt/zov_backend_swift.msg", u"zov_backend_swift.msg"},
         "en"},
        {brazilian,
         {u"pt/zov_backend_swift.msg", u"zov_backend_swift.msg"},
         {u"pt_BR/zov_backend_swift.msg", u"pt/zov_backend_swift.msg"},
         "pt"},
        {brazilian, {u"pt_BR/zov_backend_swift.msg"}, {u"pt_BR/zov_backend_swift.msg"}, "pt_BR"},
        {{"en"}, {u"zov_backend_swift.msg"}, {u"zov_backend_swift.msg"}, "en"},
        {{"es", "es_ES"},
         {u"es_ES/zov_backend_swift.msg"},
         {u"es/zov_backend_swift.msg", u"es_ES/zov_backend_swift.msg"},
         "es_ES"},
        {{"", "de"}, {}, {u"de/zov_backend_swift.msg", u"zov_backend_swift.msg"}, "en"},
    };
    for (const auto& c : kCases) {
        RecordingArchive archive(c.members);
        // The "unchanged" fill shows that the matched buffer is always written.
        char matched[16] = "unchanged";
        std::unique_ptr<i_file> file(FindResourceIn(archive, kName, c.locales, matched, sizeof(matched)));
        EXPECT_EQ(file != nullptr, !c.members.empty());
        EXPECT_EQ(archive.asked, c.asked) << c.matched;
        EXPECT_STREQ(matched, c.matched);
        EXPECT_TRUE(archive.last_error().Succeeded()) << "failed lookups leave no error behind";
        for (bool lock_ranges : archive.lock_ranges_seen) EXPECT_FALSE(lock_ranges);
    }
}

// The locale is cut to fit, leaving room for the NUL. "zh_TW" in 4 bytes becomes "zh_", and a null
// buffer of size 0 is allowed.
TEST(ResourceArchiveTest, TheMatchedLocaleIsCutToItsBuffer) {
    RecordingArchive archive({u"zh_TW/x"});
    char matched[4] = "abc";
    std::unique_ptr<i_file> file(FindResourceIn(archive, "x", {"zh_TW"}, matched, sizeof(matched)));
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(matched, "zh_");
    file.reset(FindResourceIn(archive, "x", {"zh_TW"}, nullptr, 0));
    EXPECT_NE(file, nullptr);
}

// A given locale asks only for "<locale>/name", or for the bare name when the locale is "en".
// There is no fallback, so "pt" misses "x". An empty or null locale asks for nothing, as the asked
// list holds only "pt/x" and "x".
TEST(ResourceArchiveTest, AGivenLocaleOpensOnlyItsOwnMember) {
    RecordingArchive archive({u"pt_BR/x", u"x"});
    EXPECT_EQ(std::unique_ptr<i_file>(OpenResourceForLocale(archive, "x", "pt")), nullptr);
    EXPECT_EQ(std::unique_ptr<i_file>(OpenResourceForLocale(archive, "x", "")), nullptr);
    EXPECT_EQ(std::unique_ptr<i_file>(OpenResourceForLocale(archive, "x", nullptr)), nullptr);
    EXPECT_NE(std::unique_ptr<i_file>(OpenResourceForLocale(archive, "x", "en")), nullptr);
    EXPECT_EQ(archive.asked, (std::vector<std::u16string>{u"pt/x", u"x"}));
}

// Reads through an in-memory tree standing in for the archive.
class ReadResourceTest : public ::testing::Test {
protected:
    std::string Read(const char* name, const char* locale) {
        // 12345 is a marker. A failed read must leave the size as it was.
        std::uint32_t size = 12345;
        std::unique_ptr<rio_dir> root = tree_->OpenRoot();
        void* buffer = ReadResourceForLocale(root.get(), name, locale, &size);
        if (buffer == nullptr) {
            EXPECT_EQ(size, 12345u) << "no size without a buffer";
            return "(none)";
        }
        std::string bytes(static_cast<const char*>(buffer), size);
        // The returned buffer is released with std::free.
        std::free(buffer);
        return bytes;
    }

    std::shared_ptr<ZovTesting::MemoryTree> tree_ = ZovTesting::MemoryTree::Create();
};

TEST_F(ReadResourceTest, ReadsTheWholeMember) {
    tree_->AddFile(u"pt_BR/item", "brazilian");
    tree_->AddFile(u"item", "bare");
    EXPECT_EQ(Read("item", "pt_BR"), "brazilian");
    EXPECT_EQ(Read("item", "en"), "bare");
    EXPECT_EQ(Read("item", "pt"), "(none)");
    // Without a locale: the process's preferences, then the bare name.
    tree_->AddFile(u"only-bare", "bare only");
    EXPECT_EQ(Read("only-bare", nullptr), "bare only");
    // Zero open files means every member opened while reading was closed again.
    EXPECT_EQ(tree_->OpenFiles(), 0);
}

TEST_F(ReadResourceTest, EmptyShortAndFailedReadsGiveNothing) {
    tree_->AddFile(u"empty", "");
    EXPECT_EQ(Read("empty", "en"), "(none)");
    EXPECT_EQ(Read("missing", "en"), "(none)");

    tree_->AddFile(u"short", "0123456789");
    // A declared size of 11 is more than the 10 real bytes, so the read comes up short. A declared
    // size of 9 finds more bytes than declared. Both give nothing.
    tree_->ReportSize(u"short", 11);
    EXPECT_EQ(Read("short", "en"), "(none)");
    tree_->ReportSize(u"short", 9);
    EXPECT_EQ(Read("short", "en"), "(none)") << "more bytes than the file declares";

    tree_->AddFile(u"failing", "0123456789");
    // The injected failure hits only the next read, so the same member reads in full on the
    // following try.
    tree_->FailNext(ZovTesting::Call::Read, FileErrorCode::ReadFailed);
    EXPECT_EQ(Read("failing", "en"), "(none)");
    EXPECT_EQ(Read("failing", "en"), "0123456789");

    std::uint32_t size = 0;
    EXPECT_EQ(ReadResourceForLocale(nullptr, "item", "en", &size), nullptr);
    EXPECT_EQ(tree_->OpenFiles(), 0);
}

TEST(ReadResourceZipTest, AMemberThatFailsItsCrcGivesNothing) {
    for (const std::uint16_t method : {ZipTesting::kStored, ZipTesting::kDeflated}) {
        ZipTesting::ZipImage image = BuildZip({ZipMember("good", "good bytes", method),
                                               ZipMember("bad", "bad bytes!", method)});
        // The bad member's CRC-32, in both of its headers.
        const std::uint32_t wrong = ZipTesting::Crc32("bad bytes!") ^ 1;
        ZipTesting::PutU32(image.bytes, image.local[1] + 14, wrong);
        ZipTesting::PutU32(image.bytes, image.central[1] + 16, wrong);
        auto tree = ZovTesting::MemoryTree::Create();
        std::unique_ptr<si_dir> archive = OpenZipArchive(ZipTesting::MemorySource(*tree, image.bytes));
        ASSERT_NE(archive, nullptr);
        std::uint32_t size = 0;
        // The good member still reads from the same archive, so a CRC failure affects only its own
        // member.
        void* good = ReadResourceForLocale(archive.get(), "good", "en", &size);
        ASSERT_NE(good, nullptr);
        EXPECT_EQ(std::string(static_cast<const char*>(good), size), "good bytes");
        std::free(good);
        EXPECT_EQ(ReadResourceForLocale(archive.get(), "bad", "en", &size), nullptr) << method;
    }
}

// The archive of a library file: its sibling ".dat", else the file itself.
class OpenResourceZipTest : public ::testing::Test {
protected:
    // Builds an archive with one stored member, named kName.
    static std::string Zip(const std::string& content) {
        return BuildZip({ZipMember(kName, content, ZipTesting::kStored)}).bytes;
    }

    static std::string MemberOf(si_dir* archive) {
        if (archive == nullptr) return "(no archive)";
        std::uint32_t size = 0;
        void* buffer = ReadResourceForLocale(archive, kName, "en", &size);
        if (buffer == nullptr) return "(no member)";
        std::string bytes(static_cast<const char*>(buffer), size);
        std::free(buffer);
        return bytes;
    }

    TempDir dir_;
};

TEST_F(OpenResourceZipTest, TheSiblingComesFirstThenTheLibraryFileItself) {
    const std::string library = dir_.At("libzov_backend_swift.so");
    // An archive inside the file, with other bytes before and after it.
    WriteFile(library, std::string(5000, '\x7F') + Zip("inside") + std::string(3000, '\0'));
    EXPECT_EQ(MemberOf(OpenResourceZip(U16(library).c_str()).get()), "inside");

    WriteFile(dir_.At("libzov_backend_swift.dat"), Zip("sibling"));
    EXPECT_EQ(MemberOf(OpenResourceZip(U16(library).c_str()).get()), "sibling");

    const std::string bare = dir_.At("module");
    WriteFile(dir_.At("module.dat"), Zip("module sibling"));
    // A module name with no extension still gets its sibling, "module.dat".
    EXPECT_EQ(MemberOf(OpenResourceZip(U16(bare).c_str()).get()), "module sibling");
}

TEST_F(OpenResourceZipTest, NoArchiveAnywhere) {
    const std::string library = dir_.At("libplain.so");
    WriteFile(library, std::string(70000, 'x'));
    EXPECT_EQ(OpenResourceZip(U16(library).c_str()), nullptr);
    EXPECT_EQ(OpenResourceZip(U16(dir_.At("absent.so")).c_str()), nullptr);
    EXPECT_EQ(OpenResourceZip(nullptr), nullptr);
    // An archive further from the end than the search reaches.
    WriteFile(library, Zip("too far") + std::string(70000, '\0'));
    EXPECT_EQ(OpenResourceZip(U16(library).c_str()), nullptr);
}

// With no archive at all, the process-wide lookups each give null instead of failing.
TEST(ResourceArchiveProcessTest, WithoutAnArchiveThereIsNoResource) {
    // This binary has no sibling and carries no archive.
    EXPECT_EQ(GetResourceZip(), nullptr);
    std::uint32_t size = 0;
    EXPECT_EQ(ReadResource(kName, &size), nullptr);
    EXPECT_EQ(GetMessageText(MessageKey::VendorName), nullptr);
}

}  // namespace
}  // namespace Common
