// Local directories: names and paths, opening entries, creating, removing
// and changing them, special folders, comparisons and the directory
// requests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

#include "core/file/unix/posixsp.h"
#include "core/include/file/ioctl.h"
#include "tests/core/file/unix/posix_test_support.h"
#include "tests/support/stub_dir.h"

namespace {

using namespace PosixTesting;
using namespace Common::FileErrorCode;

// A name that no code set can encode: a lone surrogate.
const char16_t kUnconvertible[] = {0xD800, u'x', 0};

// Each test gets a fresh TempDir and a local directory object on its path, with the process umask
// forced to 022 so that modes come out fixed: a file created without rights ends as 0644 and a
// directory as 0755, as the tests below check.
class PosixDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The umask is process-wide, so the old one is kept here and put back in TearDown;
        // otherwise every later test in the same binary would run under 022.
        old_umask_ = ::umask(022);
        // LocalDir does not need the folder to hold anything; an ASSERT failing inside SetUp stops
        // the test before its body runs.
        dir_ = LocalDir(temp_.path());
        ASSERT_NE(dir_, nullptr);
    }
    void TearDown() override { ::umask(old_umask_); }

    // The absolute path of a name inside the temporary folder, so that checks can go to the file
    // system directly with stat, read or mkdir instead of through dir_.
    std::string Full(const std::string& name) const { return temp_.At(name); }
    // Local directories report their full path with a trailing "/", so comparisons below add one.
    std::string FullPathOf(i_dir& dir) { return Narrow(dir.GetFullPath()); }
    // Stores an error in the directory, to see that a success resets it.
    void Spoil() {
        // Corrupted is a code no call here sets on success, so a later CodeOf of 0 shows that the
        // call cleared the stored error rather than leaving it.
        dir_->last_error() = Common::MakeFileError(Corrupted, Common::MakeErrorLocation("t", "t", 1));
    }
    std::string PathField() const {
        // GetString gives null when the error has no such field; the empty string lets EXPECT_EQ
        // compare against std::string without reading a null pointer.
        const char* path = dir_->last_error().GetString("path");
        return path != nullptr ? path : "";
    }

    // Declared before dir_, so members are destroyed in reverse order and dir_ is released before
    // temp_.
    TempDir temp_;
    Owned<rio_dir> dir_;
    // Only a starting value; SetUp overwrites it with the umask it replaces.
    mode_t old_umask_ = 022;
};

std::string ReadAllOf(i_file* file) {
    // One Read of at most 256 bytes from the handle's current position, then trimmed to the count
    // reported in done; longer contents would be cut, but the files here hold a few bytes.
    std::string bytes(256, '\0');
    std::uint64_t done = 0;
    file->Read(&bytes[0], bytes.size(), &done);
    bytes.resize(done);
    return bytes;
}

// ---- paths

struct Normalized {
    // Absolute starting path, the name applied to it, and the path NormalizePath must leave.
    const char* path;
    const char* name;
    const char* expected;
};

// NormalizePath edits path in place. Worked case: "/a/b" with "../c//./d" steps ".." to "/a", adds
// "c", skips the empty and "." parts, adds "d", giving "/a/c/d". An absolute name replaces the
// path, ".." never climbs above "/", and empty, "." and trailing slashes change nothing.
TEST(NormalizePath, AppliesNamesToAbsolutePaths) {
    const Normalized cases[] = {
        {"/a/b", "../c//./d", "/a/c/d"}, {"/a/b", "/x", "/x"},   {"/", "..", "/"},
        {"/a", "..", "/"},               {"/a/b", "", "/a/b"},   {"/a/b", ".", "/a/b"},
        {"/", "x", "/x"},                {"/a", "x/y/", "/a/x/y"}, {"/a/b", "../../..", "/"},
        {"/a", "//x//y", "/x/y"},        {"/a", "/", "/"},       {"/a/b", "c/../../d", "/a/d"},
    };
    for (const Normalized& entry : cases) {
        std::string path = entry.path;
        NormalizePath(path, entry.name);
        EXPECT_EQ(path, entry.expected) << entry.path << " with " << entry.name;
    }
}

TEST(CurrentTimeMs, IsWallClockMilliseconds) {
    // std::time gives whole seconds, so before is rounded down and now can never be below it; the
    // 5000 ms bound leaves slack for a slow machine.
    const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr)) * 1000;
    const std::int64_t now = static_cast<std::int64_t>(CurrentTimeMs());
    EXPECT_GE(now, before);
    EXPECT_LT(now, before + 5000);
}

// The second call is made while the process sits in another folder, yet must report the starting
// folder: the working directory is read once and the same path is handed out afterwards.
TEST(OpenCurrentDirectory, CapturesTheWorkingDirectoryOnce) {
    char buffer[4096];
    ASSERT_NE(::getcwd(buffer, sizeof(buffer)), nullptr);
    const std::string start = buffer;
    Owned<rio_dir> first(OpenCurrentDirectory());
    ASSERT_NE(first, nullptr);
    TempDir elsewhere;
    ASSERT_EQ(::chdir(elsewhere.path().c_str()), 0);
    Owned<rio_dir> second(OpenCurrentDirectory());
    // Changing back before any ASSERT on second, so that a failure returning early cannot leave
    // the process inside a folder that TempDir removes.
    ASSERT_EQ(::chdir(start.c_str()), 0);
    ASSERT_NE(second, nullptr);
    // Root keeps its single "/"; every other path gets one appended.
    const std::string expected = start == "/" ? "/" : start + "/";
    EXPECT_EQ(Narrow(first->GetFullPath()), expected);
    EXPECT_EQ(Narrow(second->GetFullPath()), expected) << "later changes are not seen";
}

TEST_F(PosixDirTest, DescribesItself) {
    // The type and flag must match what the conformance suite declares for the local directory.
    EXPECT_EQ(dir_->GetDirType(), 131u);
    EXPECT_EQ(dir_->GetDirFlag(), 1u);
    EXPECT_TRUE(dir_->IsSeparator(u'/'));
    // Only '/' separates; a backslash is an ordinary character of a name here.
    EXPECT_FALSE(dir_->IsSeparator(u'\\'));
    EXPECT_EQ(dir_->GetSeparator(), u'/');
    EXPECT_EQ(FullPathOf(*dir_), temp_.path() + "/");
    Owned<rio_dir> root = LocalDir("/");
    EXPECT_EQ(FullPathOf(*root), "/");
}

// ---- opening files

TEST_F(PosixDirTest, OpensFilesByNameIteratorAndIdentifier) {
    WriteFile(Full("f"), "abc");
    Owned<i_file> by_name(dir_->OpenI(u"f", false));
    ASSERT_NE(by_name, nullptr);
    EXPECT_EQ(ReadAllOf(by_name.get()), "abc");
    // by_name was opened with lock_ranges false, which holds a whole-file lock; it must go before
    // the other handles, which open with true and may share the file.
    by_name.reset();

    // An iterator made for one name stands on that entry; its identifier is then a third way to
    // reach the same file.
    Owned<i_dir::iterator> entry(dir_->GetIterator(u"f"));
    ASSERT_NE(entry, nullptr);
    Owned<file_identifier> id(entry->GetIdentifier());
    ASSERT_NE(id, nullptr);

    Spoil();
    Owned<i_file> by_entry(dir_->OpenI(entry.get(), true));
    ASSERT_NE(by_entry, nullptr);
    EXPECT_EQ(CodeOf(*dir_), 0u) << "a success resets the directory's error";
    EXPECT_EQ(ReadAllOf(by_entry.get()), "abc");
    Owned<i_file> by_id(dir_->OpenI(id.get(), true));
    ASSERT_NE(by_id, nullptr);
    EXPECT_EQ(ReadAllOf(by_id.get()), "abc");

    // Three output handles are open at once and write one byte each at offsets 0, 1 and 2, so
    // "abc" becomes "XYZ"; opening for output with true keeps the contents, or the later writes
    // would not line up.
    std::uint64_t done = 0;
    Owned<ro_file> out_entry(dir_->OpenO(entry.get(), true));
    ASSERT_NE(out_entry, nullptr);
    out_entry->Write("X", 1, &done);
    Owned<ro_file> out_id(dir_->OpenO(id.get(), true));
    ASSERT_NE(out_id, nullptr);
    out_id->Seek(1);
    out_id->Write("Y", 1, &done);
    Owned<ro_file> out_name(dir_->OpenO(u"f", true));
    ASSERT_NE(out_name, nullptr);
    out_name->Seek(2);
    out_name->Write("Z", 1, &done);
    EXPECT_EQ(ReadFile(Full("f")), "XYZ");

    // Three read-write handles to one file coexist; reading through io_id from the start shows the
    // earlier writes reached the file.
    Owned<rio_file> io_name(dir_->OpenIO(u"f", true));
    Owned<rio_file> io_entry(dir_->OpenIO(entry.get(), true));
    Owned<rio_file> io_id(dir_->OpenIO(id.get(), true));
    ASSERT_NE(io_name, nullptr);
    ASSERT_NE(io_entry, nullptr);
    ASSERT_NE(io_id, nullptr);
    EXPECT_EQ(ReadAllOf(io_id.get()), "XYZ");
}

TEST_F(PosixDirTest, OpenFailuresCarryTheirCodes) {
    WriteFile(Full("file"), "abc");
    EXPECT_EQ(dir_->OpenI(u"missing", true), nullptr);
    EXPECT_EQ(CodeOf(*dir_), NotFound);
    // The error's path field holds the absolute path the name resolved to, not the name as given.
    EXPECT_EQ(PathField(), Full("missing"));
    EXPECT_STREQ(dir_->last_error().Location().function, "Open");
    EXPECT_EQ(ErrnoOf(dir_->last_error()), ENOENT);

    // ENOTDIR, from using a regular file as a parent, is reported as OpenFailed rather than
    // NotFound, with the errno kept.
    EXPECT_EQ(dir_->OpenIO(u"file/below", true), nullptr);
    EXPECT_EQ(CodeOf(*dir_), OpenFailed) << "ENOTDIR keeps the open failure";
    EXPECT_EQ(ErrnoOf(dir_->last_error()), ENOTDIR);

    EXPECT_EQ(dir_->OpenO(kUnconvertible, true), nullptr);
    EXPECT_EQ(CodeOf(*dir_), NotFound) << "the unresolved name fails on the empty path";
}

// An iterator already at EndOfFile, null iterators and identifiers, and an identifier whose byte
// name is absent all fail with OpenFailed before anything is opened.
TEST_F(PosixDirTest, OpeningByAnUnusableIteratorOrIdentifierFails) {
    Owned<i_dir::iterator> empty(dir_->GetIterator());
    ASSERT_NE(empty, nullptr);
    ASSERT_EQ(CodeOf(*empty), EndOfFile);
    EXPECT_EQ(dir_->OpenI(empty.get(), true), nullptr);
    EXPECT_EQ(CodeOf(*dir_), OpenFailed);
    // The failure is raised where the iterator's path is worked out, so the location names GetPath
    // rather than Open.
    EXPECT_STREQ(dir_->last_error().Location().function, "GetPath");

    EXPECT_EQ(dir_->OpenIO(static_cast<i_dir::iterator*>(nullptr), true), nullptr);
    EXPECT_EQ(CodeOf(*dir_), OpenFailed);
    EXPECT_EQ(dir_->OpenO(static_cast<file_identifier*>(nullptr), true), nullptr);
    EXPECT_EQ(CodeOf(*dir_), OpenFailed);
    // Built with a UTF-16 name but no bytes: the byte name is what opening needs, so the wide name
    // alone is refused.
    the_identifier no_bytes(u"f", nullptr, 0);
    EXPECT_EQ(dir_->OpenI(&no_bytes, true), nullptr);
    EXPECT_EQ(CodeOf(*dir_), OpenFailed);
    EXPECT_EQ(dir_->OpenDir(&no_bytes), nullptr);
    EXPECT_EQ(CodeOf(*dir_), OpenFailed);
    EXPECT_EQ(dir_->OpenDir(empty.get()), nullptr);
    EXPECT_EQ(CodeOf(*dir_), OpenFailed);
}

TEST_F(PosixDirTest, CreateMakesFilesWithTheirRights) {
    // The second field is the mode; 0640 is set exactly, and without rights the file gets 0644
    // under the fixture's umask.
    const access_rights rights{0, 0640};
    Owned<rio_file> made(dir_->CreateIO(u"with", false, &rights));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(StatOf(Full("with")).st_mode & 07777, 0640u);
    Owned<rio_file> plain(dir_->CreateIO(u"plain", true, nullptr));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(StatOf(Full("plain")).st_mode & 07777, 0644u);
    Owned<o_file> output(dir_->CreateO(u"output", false, nullptr));
    EXPECT_NE(output, nullptr);
    EXPECT_TRUE(Exists(Full("output")));
}

TEST_F(PosixDirTest, CreateTruncatesAnExistingFile) {
    // Both lock modes must truncate: the handle sees size 0 and so does the file on disk.
    for (bool lock_ranges : {false, true}) {
        WriteFile(Full("f"), "old contents");
        Owned<rio_file> file(dir_->CreateIO(u"f", lock_ranges, nullptr));
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->GetSize(), 0u);
        EXPECT_EQ(ReadFile(Full("f")), "");
    }
}

// The truncation waits for the whole-file lock: a refused create must not
// have emptied the file that the other handle holds.
TEST_F(PosixDirTest, RefusedCreateLeavesTheHeldFileAlone) {
    WriteFile(Full("f"), "precious");
    // Opened with lock_ranges false, this handle holds the whole-file lock on f.
    Owned<rio_file> holder(dir_->OpenIO(u"f", false));
    ASSERT_NE(holder, nullptr);
    // The create is refused with AccessDenied whose cause is LockFailed, and the unchanged
    // contents show the lock was tried before the file was emptied.
    Owned<rio_file> again(dir_->CreateIO(u"f", false, nullptr));
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(CodeOf(*dir_), AccessDenied);
    EXPECT_EQ(dir_->last_error().Cause().Code(), LockFailed);
    EXPECT_EQ(ReadFile(Full("f")), "precious");
}

TEST_F(PosixDirTest, CreateFailuresCarryTheirCodes) {
    WriteFile(Full("file"), "abc");
    // A missing parent gives ENOENT and NotFound; a regular file as parent gives ENOTDIR and
    // CreateFailed.
    EXPECT_EQ(dir_->CreateIO(u"missing/f", false, nullptr), nullptr);
    EXPECT_EQ(CodeOf(*dir_), NotFound);
    EXPECT_EQ(dir_->CreateIO(u"file/f", false, nullptr), nullptr);
    EXPECT_EQ(CodeOf(*dir_), CreateFailed);
    EXPECT_EQ(ErrnoOf(dir_->last_error()), ENOTDIR);
}

// ---- opening directories

TEST_F(PosixDirTest, OpensDirectoriesWithoutCheckingThem) {
    // OpenDir does not check the path: a missing folder still gives an object whose path is the
    // requested one plus "/".
    Owned<rio_dir> missing(dir_->OpenDir(u"missing"));
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(FullPathOf(*missing), Full("missing") + "/");
    Owned<rio_dir> parent(dir_->OpenDir(u".."));
    ASSERT_NE(parent, nullptr);
    // CompareDir gives 1 when the argument lies below this directory, so ".." resolves to the true
    // parent of dir_.
    EXPECT_EQ(parent->CompareDir(dir_.get()), 1u);
    Owned<rio_dir> self(dir_->OpenSelf());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(dir_->CompareDir(self.get()), 0u);

    ASSERT_EQ(::mkdir(Full("sub").c_str(), 0755), 0);
    Owned<i_dir::iterator> entry(dir_->GetIterator(u"sub"));
    ASSERT_NE(entry, nullptr);
    // Opening by iterator and by identifier both reach the same folder as opening by name.
    Owned<rio_dir> by_entry(dir_->OpenDir(entry.get()));
    ASSERT_NE(by_entry, nullptr);
    EXPECT_EQ(FullPathOf(*by_entry), Full("sub") + "/");
    Owned<file_identifier> id(entry->GetIdentifier());
    Owned<rio_dir> by_id(dir_->OpenDir(id.get()));
    ASSERT_NE(by_id, nullptr);
    EXPECT_EQ(FullPathOf(*by_id), Full("sub") + "/");
    Owned<o_dir> output(dir_->OpenDirO(u"sub"));
    EXPECT_NE(output, nullptr);
}

// An unconvertible name used to give a directory with an empty path, which
// resolved every later name against the process's working directory.
TEST_F(PosixDirTest, UnconvertibleNameOpensNoDirectory) {
    // The call must fail on the directory itself with OpenFailed instead of returning an object.
    Owned<rio_dir> bad(dir_->OpenDir(kUnconvertible));
    EXPECT_EQ(bad, nullptr);
    EXPECT_EQ(CodeOf(*dir_), OpenFailed);
    // Only reached if the EXPECT above has already failed; it adds why, instead of going on to use
    // an object with no path.
    if (bad != nullptr) {
        EXPECT_NE(Narrow(bad->GetFullPath()), "") << "a directory must have a path";
    }
}

TEST_F(PosixDirTest, OpensTheParentOfAPath) {
    const char16_t* path = u"a/b/c";
    // The pointer is moved past the last separator, so path ends on "c" and the parent is "a/b",
    // which does not exist and is not checked.
    Owned<rio_dir> parent(dir_->OpenParentOf(path));
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(FullPathOf(*parent), Full("a/b") + "/");
    EXPECT_EQ(std::u16string(path), u"c");

    const char16_t* const single = u"c";
    const char16_t* name = single;
    // Without a separator the pointer stays on the same storage and the parent is this very
    // directory, so CompareDir gives 0.
    Owned<rio_dir> here(dir_->OpenParentOf(name));
    ASSERT_NE(here, nullptr);
    EXPECT_EQ(name, single) << "unchanged without a separator";
    EXPECT_EQ(dir_->CompareDir(here.get()), 0u);

    const char16_t* absolute = u"/x";
    // A leading "/" makes the parent the root, and the name left is "x".
    Owned<rio_dir> root(dir_->OpenParentOf(absolute));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(FullPathOf(*root), "/");
    EXPECT_EQ(std::u16string(absolute), u"x");

    const char16_t* const broken_start = u"\xD800/c";
    const char16_t* broken = broken_start;
    // A lone surrogate before the separator cannot be converted; the call fails and leaves the
    // caller's pointer where it was.
    EXPECT_EQ(dir_->OpenParentOf(broken), nullptr);
    EXPECT_EQ(broken, broken_start) << "unchanged on failure";
}

// ---- special folders

class EnvironmentGuard {
public:
    explicit EnvironmentGuard(const char* name) : name_(name) {
        // Remembers whether the variable was set, and its value, so the destructor can put back
        // exactly that state.
        const char* value = std::getenv(name);
        had_ = value != nullptr;
        if (had_) value_ = value;
    }
    ~EnvironmentGuard() {
        // A variable that was unset before the test is removed again rather than left holding the
        // test's value.
        if (had_) {
            ::setenv(name_, value_.c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // The name is not copied; callers pass string literals, which outlive the guard.
    const char* name_;
    bool had_;
    std::string value_;
};

TEST_F(PosixDirTest, OpensSpecialFolders) {
    const struct {
        std::uint32_t id;
        const char* path;
    } fixed[] = {{143, "/var/lib/"}, {149, "/tmp/"}, {156, "/var/log/"}};
    for (const auto& folder : fixed) {
        Owned<rio_dir> special(dir_->OpenSpecialDir(folder.id));
        ASSERT_NE(special, nullptr) << folder.id;
        EXPECT_EQ(FullPathOf(*special), folder.path);
    }
    // An id with no folder is refused with NotSupported rather than OpenFailed.
    EXPECT_EQ(dir_->OpenSpecialDir(150), nullptr);
    EXPECT_EQ(CodeOf(*dir_), NotSupported);
}

TEST_F(PosixDirTest, HomeFolderComesFromHomeThenThePasswordDatabase) {
    EnvironmentGuard guard("HOME");
    ::setenv("HOME", temp_.path().c_str(), 1);
    // Both ids take HOME when it is set; the temporary folder is used because any absolute path
    // will do.
    for (std::uint32_t id : {144u, 145u}) {
        Owned<rio_dir> home(dir_->OpenSpecialDir(id));
        ASSERT_NE(home, nullptr);
        EXPECT_EQ(FullPathOf(*home), temp_.path() + "/");
    }

    ::unsetenv("HOME");
    // With HOME unset, the password database entry of the current user decides; the test accepts
    // either outcome, since that entry may lack an absolute home.
    const passwd* entry = ::getpwuid(::getuid());
    Owned<rio_dir> home(dir_->OpenSpecialDir(144));
    if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] != '/') {
        EXPECT_EQ(home, nullptr);
        EXPECT_EQ(CodeOf(*dir_), OpenFailed);
    } else {
        ASSERT_NE(home, nullptr);
        // Same trailing-slash rule as every other full path: "/" stays "/".
        const std::string expected = std::string(entry->pw_dir) == "/" ? "/" : std::string(entry->pw_dir) + "/";
        EXPECT_EQ(FullPathOf(*home), expected);
    }
}

TEST_F(PosixDirTest, RelativeHomeIsNoHome) {
    EnvironmentGuard guard("HOME");
    // A HOME that is set but relative or empty is refused with OpenFailed; the password database
    // is not consulted, since the call fails even when that entry exists.
    for (const char* value : {"relative/home", ""}) {
        ::setenv("HOME", value, 1);
        EXPECT_EQ(dir_->OpenSpecialDir(144), nullptr) << '"' << value << '"';
        EXPECT_EQ(CodeOf(*dir_), OpenFailed);
        EXPECT_STREQ(dir_->last_error().Location().function, "OpenSpecialDir");
    }
}

// ---- iterators of the directory

TEST_F(PosixDirTest, IteratorOverAnEmptyDirectoryEndsAtOnce) {
    Spoil();
    // Over an empty folder the iterator is still returned, already at EndOfFile, and the
    // directory's stored error is cleared.
    Owned<i_dir::iterator> walk(dir_->GetIterator());
    ASSERT_NE(walk, nullptr);
    EXPECT_EQ(CodeOf(*walk), EndOfFile);
    EXPECT_EQ(CodeOf(*dir_), 0u);
}

TEST_F(PosixDirTest, IteratorOverAMissingDirectoryFails) {
    Owned<rio_dir> missing(dir_->OpenDir(u"missing"));
    ASSERT_NE(missing, nullptr);
    // Listing needs the folder to exist: no iterator, NotFound, and the absolute path recorded.
    EXPECT_EQ(missing->GetIterator(), nullptr);
    EXPECT_EQ(CodeOf(*missing), NotFound);
    EXPECT_STREQ(missing->last_error().GetString("path"), Full("missing").c_str());

    WriteFile(Full("file"), "");
    // OpenDir accepts a regular file because it checks nothing; listing it then fails with
    // OpenFailed rather than NotFound.
    Owned<rio_dir> file(dir_->OpenDir(u"file"));
    EXPECT_EQ(file->GetIterator(), nullptr);
    EXPECT_EQ(CodeOf(*file), OpenFailed);
}

TEST_F(PosixDirTest, IteratorsOfOneEntry) {
    WriteFile(Full("f"), "abcd");
    Owned<i_dir::iterator> by_name(dir_->GetIterator(u"f"));
    ASSERT_NE(by_name, nullptr);
    // An iterator made for one name reports that entry's name and size, 4 for "abcd"; one made
    // from its identifier reports the same size.
    EXPECT_EQ(std::u16string(by_name->GetName()), u"f");
    EXPECT_EQ(by_name->GetSize(), 4u);
    Owned<file_identifier> id(by_name->GetIdentifier());
    Owned<i_dir::iterator> by_id(dir_->GetIterator(id.get()));
    ASSERT_NE(by_id, nullptr);
    EXPECT_EQ(by_id->GetSize(), 4u);

    Spoil();
    Owned<i_dir::iterator> self(dir_->GetSelfIterator());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(CodeOf(*dir_), 0u);
    // The self iterator names the folder by its last component, the text after the final '/', and
    // reports it as a directory.
    const std::string own_name = temp_.path().substr(temp_.path().rfind('/') + 1);
    EXPECT_EQ(Narrow(self->GetName()), own_name);
    EXPECT_EQ(self->GetType(), static_cast<std::uint32_t>(entry_directory));
}

TEST_F(PosixDirTest, IteratorsOfOneEntryFail) {
    // Each single-entry lookup fails its own way: missing gives NotFound, unconvertible gives
    // OpenFailed located in GetIterator, null or byteless identifiers give OpenFailed.
    EXPECT_EQ(dir_->GetIterator(u"missing"), nullptr);
    EXPECT_EQ(CodeOf(*dir_), NotFound);
    EXPECT_EQ(dir_->GetIterator(kUnconvertible), nullptr);
    EXPECT_EQ(CodeOf(*dir_), OpenFailed);
    EXPECT_STREQ(dir_->last_error().Location().function, "GetIterator");
    EXPECT_EQ(dir_->GetIterator(static_cast<file_identifier*>(nullptr)), nullptr);
    EXPECT_EQ(CodeOf(*dir_), OpenFailed);
    the_identifier no_bytes(u"f", nullptr, 0);
    EXPECT_EQ(dir_->GetIterator(&no_bytes), nullptr);
    EXPECT_EQ(CodeOf(*dir_), OpenFailed);

    Owned<rio_dir> missing(dir_->OpenDir(u"missing"));
    // The self iterator of a folder that does not exist fails on that folder with NotFound.
    EXPECT_EQ(missing->GetSelfIterator(), nullptr);
    EXPECT_EQ(CodeOf(*missing), NotFound);
}

// ---- comparisons

struct Comparison {
    // Path of the directory asked, path of the one compared with it, and the expected result.
    const char* mine;
    const char* theirs;
    std::uint32_t expected;
};

// Worked cases: "/a/b" against "/a/bc" shares text but not a whole component, so 2; against
// "/a/b/c" theirs lies below, so 1; the same path gives 0; "/a/b" against its parent "/a" gives 2,
// not 1. Paths need not exist.
TEST(PosixDirCompare, ComparesByPath) {
    const Comparison cases[] = {
        {"/a/b", "/a/bc", 2}, {"/a/b", "/a/b/c", 1}, {"/a/b", "/a/b", 0}, {"/", "/x", 1},
        {"/a/b", "/a", 2},    {"/a/b", "/x/y/z", 2}, {"/", "/", 0},       {"/a/b", "/a/c/d", 2},
    };
    for (const Comparison& entry : cases) {
        Owned<rio_dir> mine = LocalDir(entry.mine);
        Owned<rio_dir> theirs = LocalDir(entry.theirs);
        EXPECT_EQ(mine->CompareDir(theirs.get()), entry.expected) << entry.mine << " vs " << entry.theirs;
    }
    Owned<rio_dir> dir = LocalDir("/a");
    EXPECT_EQ(dir->CompareDir(dir.get()), 0u);
    // A null argument and another i_dir implementation both fall to 2, the result for unrelated
    // folders.
    EXPECT_EQ(dir->CompareDir(nullptr), 2u);
    ZovTesting::StubDir other;
    EXPECT_EQ(dir->CompareDir(&other), 2u) << "another implementation";
}

TEST_F(PosixDirTest, ComparesIdentifiersByName) {
    WriteFile(Full("a"), "");
    WriteFile(Full("b"), "");
    Owned<i_dir::iterator> a(dir_->GetIterator(u"a"));
    Owned<i_dir::iterator> also_a(dir_->GetIterator(u"a"));
    Owned<i_dir::iterator> b(dir_->GetIterator(u"b"));
    Owned<file_identifier> id_a(a->GetIdentifier());
    Owned<file_identifier> id_also_a(also_a->GetIdentifier());
    Owned<file_identifier> id_b(b->GetIdentifier());
    // Two iterators over the same name give identifiers that compare equal; different names
    // compare unequal, with no order checked.
    EXPECT_EQ(dir_->CompareIdentifiers(id_a.get(), id_also_a.get()), 0);
    EXPECT_NE(dir_->CompareIdentifiers(id_a.get(), id_b.get()), 0);
}

// Identifiers without a narrow name (null, or from elsewhere) used to be
// compared by reading through a null pointer.
TEST_F(PosixDirTest, IdentifiersWithoutANameNameNoEntry) {
    WriteFile(Full("a"), "");
    Owned<i_dir::iterator> a(dir_->GetIterator(u"a"));
    Owned<file_identifier> id_a(a->GetIdentifier());
    the_identifier no_bytes(u"a", nullptr, 0);
    // A missing identifier, or one without a byte name, never compares equal to anything, not even
    // the same byteless identifier compared with itself.
    EXPECT_NE(dir_->CompareIdentifiers(id_a.get(), nullptr), 0);
    EXPECT_NE(dir_->CompareIdentifiers(nullptr, id_a.get()), 0);
    EXPECT_NE(dir_->CompareIdentifiers(&no_bytes, id_a.get()), 0);
    EXPECT_NE(dir_->CompareIdentifiers(&no_bytes, &no_bytes), 0);
}

// ---- drive size

TEST_F(PosixDirTest, DriveSizeComesFromTheFileSystem) {
    std::uint64_t total = 0;
    std::uint64_t free = 0;
    std::uint64_t available = 0;
    Spoil();
    // Spoil first so that a zero code shows the call succeeded and reset the error.
    dir_->GetDriveSize(&total, &free, &available);
    ASSERT_EQ(CodeOf(*dir_), 0u);
    struct statfs info {};
    ASSERT_EQ(::statfs(temp_.path().c_str(), &info), 0);
    // Total must equal block size times block count from statfs on the same folder; free and
    // available are only ordered, since they may change between the two calls.
    EXPECT_EQ(total, static_cast<std::uint64_t>(info.f_bsize) * info.f_blocks);
    EXPECT_GE(free, available);
    EXPECT_GE(total, free);

    Owned<rio_dir> missing(dir_->OpenDir(u"missing"));
    // Outputs set to 7 each, so 21 afterwards shows a failing call wrote none of them.
    total = free = available = 7;
    missing->GetDriveSize(&total, &free, &available);
    EXPECT_EQ(CodeOf(*missing), NotFound);
    EXPECT_EQ(total + free + available, 21u) << "left alone on failure";
}

// ---- changing entries

TEST_F(PosixDirTest, RemovesFiles) {
    WriteFile(Full("f"), "x");
    ASSERT_EQ(::mkdir(Full("d").c_str(), 0755), 0);
    Spoil();
    dir_->Remove(u"f");
    EXPECT_EQ(CodeOf(*dir_), 0u);
    EXPECT_FALSE(Exists(Full("f")));

    // Removing again gives NotFound; a folder is refused as DeleteFailed with EISDIR; an
    // unconvertible name fails with errno 0, showing that no system call ran.
    dir_->Remove(u"f");
    EXPECT_EQ(CodeOf(*dir_), NotFound);
    EXPECT_EQ(PathField(), Full("f"));
    dir_->Remove(u"d");
    EXPECT_EQ(CodeOf(*dir_), DeleteFailed);
    EXPECT_EQ(ErrnoOf(dir_->last_error()), EISDIR);
    dir_->Remove(kUnconvertible);
    EXPECT_EQ(CodeOf(*dir_), DeleteFailed);
    EXPECT_EQ(ErrnoOf(dir_->last_error()), 0) << "the empty path reaches no system call";
}

// `a` U+F8E9 written as a valid sequence and `a` with the undecodable byte
// 0xE9: the name an iterator gives for either removes that file alone.
TEST_F(PosixDirTest, RemovesTheListedFileOfTwoNamesAlike) {
    // Two names that differ as bytes; the files get contents of different sizes, 5 and 11, so the
    // listing can tell them apart.
    const std::string valid = "a\xEF\xA3\xA9";
    const std::string undecodable = "a\xE9";
    WriteFile(Full(valid), "valid");
    WriteFile(Full(undecodable), "undecodable");

    // Listed once; the sizes tell the two files apart.
    std::map<std::uint64_t, std::u16string> listed;
    Owned<i_dir::iterator> walk(dir_->GetIterator());
    ASSERT_NE(walk, nullptr);
    // Runs until the iterator fails, keyed by size; the end must be EndOfFile rather than some
    // other error.
    for (; !walk->failed(); walk->Next()) listed[walk->GetSize()] = walk->GetName();
    ASSERT_EQ(CodeOf(*walk), EndOfFile);
    walk.reset();
    ASSERT_EQ(listed.size(), 2u);
    // The two bytewise names must list as different UTF-16 names, or one could not be told from
    // the other when removing.
    EXPECT_NE(listed[5], listed[11]);

    const struct {
        std::string removed;
        std::string kept;
        std::uint64_t size;
    } cases[] = {{valid, undecodable, 5}, {undecodable, valid, 11}};
    for (const auto& entry : cases) {
        // Each round writes both files again, so the one removed in the first round is back as the
        // kept file of the second.
        WriteFile(Full(entry.removed), std::string(entry.size, 'x'));
        WriteFile(Full(entry.kept), "kept");
        // The listed UTF-16 name must convert back to exactly its own bytes, so only that file
        // goes and the other keeps "kept".
        dir_->Remove(listed[entry.size].c_str());
        EXPECT_EQ(CodeOf(*dir_), 0u) << entry.size;
        EXPECT_FALSE(Exists(Full(entry.removed))) << entry.size;
        EXPECT_EQ(ReadFile(Full(entry.kept)), "kept") << entry.size;
    }
}

TEST_F(PosixDirTest, RenamesEntries) {
    WriteFile(Full("from"), "x");
    dir_->Rename(u"from", u"to");
    EXPECT_EQ(CodeOf(*dir_), 0u);
    EXPECT_EQ(ReadFile(Full("to")), "x");

    // A failed rename records both sides as absolute paths in path1 and path2.
    dir_->Rename(u"from", u"other");
    EXPECT_EQ(CodeOf(*dir_), NotFound);
    EXPECT_STREQ(dir_->last_error().GetString("path1"), Full("from").c_str());
    EXPECT_STREQ(dir_->last_error().GetString("path2"), Full("other").c_str());

    ASSERT_EQ(::mkdir(Full("d1").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(Full("d2").c_str(), 0755), 0);
    WriteFile(Full("d2/inside"), "");
    // Renaming a folder onto one that holds an entry fails with RenameFailed.
    dir_->Rename(u"d1", u"d2");
    EXPECT_EQ(CodeOf(*dir_), RenameFailed) << "onto a directory that is not empty";

    // An unconvertible name on either side fails with RenameFailed, and the source still exists
    // afterwards.
    dir_->Rename(u"to", kUnconvertible);
    EXPECT_EQ(CodeOf(*dir_), RenameFailed);
    dir_->Rename(kUnconvertible, u"to");
    EXPECT_EQ(CodeOf(*dir_), RenameFailed);
    EXPECT_TRUE(Exists(Full("to")));
}

TEST_F(PosixDirTest, CreatesDirectories) {
    // Rights set the mode exactly as 0700; without rights the folder gets 0755 under the fixture's
    // umask.
    const access_rights rights{0, 0700};
    dir_->CreateDir(u"private", &rights);
    EXPECT_EQ(CodeOf(*dir_), 0u);
    EXPECT_EQ(StatOf(Full("private")).st_mode & 07777, 0700u);
    dir_->CreateDir(u"plain", nullptr);
    EXPECT_EQ(StatOf(Full("plain")).st_mode & 07777, 0755u);
    EXPECT_TRUE(S_ISDIR(StatOf(Full("plain")).st_mode));

    // Creating again gives AlreadyExists, a missing parent gives NotFound, an unconvertible name
    // gives CreateFailed.
    dir_->CreateDir(u"plain", nullptr);
    EXPECT_EQ(CodeOf(*dir_), AlreadyExists);
    dir_->CreateDir(u"missing/below", nullptr);
    EXPECT_EQ(CodeOf(*dir_), NotFound);
    dir_->CreateDir(kUnconvertible, nullptr);
    EXPECT_EQ(CodeOf(*dir_), CreateFailed);

    // The directory object creates itself, as CreateDirectoryPath asks.
    Owned<rio_dir> later(dir_->OpenDir(u"later"));
    // "." names the directory itself, so an object opened on a missing path can create its own
    // folder.
    later->CreateDir(u".", nullptr);
    EXPECT_EQ(CodeOf(*later), 0u);
    EXPECT_TRUE(S_ISDIR(StatOf(Full("later")).st_mode));
}

TEST_F(PosixDirTest, RemovesDirectories) {
    ASSERT_EQ(::mkdir(Full("d").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(Full("full").c_str(), 0755), 0);
    WriteFile(Full("full/x"), "");
    Spoil();
    // A removed folder is gone; removing it again gives NotFound, and a folder holding an entry
    // gives DeleteFailed with ENOTEMPTY.
    dir_->RemoveDir(u"d");
    EXPECT_EQ(CodeOf(*dir_), 0u);
    EXPECT_FALSE(Exists(Full("d")));
    dir_->RemoveDir(u"d");
    EXPECT_EQ(CodeOf(*dir_), NotFound);
    dir_->RemoveDir(u"full");
    EXPECT_EQ(CodeOf(*dir_), DeleteFailed);
    EXPECT_EQ(ErrnoOf(dir_->last_error()), ENOTEMPTY);
    dir_->RemoveDir(kUnconvertible);
    EXPECT_EQ(CodeOf(*dir_), DeleteFailed);
}

TEST_F(PosixDirTest, SetsPermissions) {
    WriteFile(Full("f"), "");
    // The link is relative to its own folder, so it points at f.
    ASSERT_EQ(::symlink("f", Full("link").c_str()), 0);
    Spoil();
    // SetUnixPermissions sets the mode bits exactly; SetAccessRights below takes them from the
    // rights' second field.
    dir_->SetUnixPermissions(u"f", 0600);
    EXPECT_EQ(CodeOf(*dir_), 0u);
    EXPECT_EQ(StatOf(Full("f")).st_mode & 07777, 0600u);

    const access_rights rights{0, 0640};
    dir_->SetAccessRights(u"f", &rights);
    EXPECT_EQ(CodeOf(*dir_), 0u);
    EXPECT_EQ(StatOf(Full("f")).st_mode & 07777, 0640u);

    // A symbolic link is refused with NotSupported and not followed, so the target's mode stays
    // 0640.
    dir_->SetUnixPermissions(u"link", 0777);
    EXPECT_EQ(CodeOf(*dir_), NotSupported);
    EXPECT_EQ(StatOf(Full("f")).st_mode & 07777, 0640u) << "the target is left alone";

    dir_->SetUnixPermissions(u"missing", 0600);
    EXPECT_EQ(CodeOf(*dir_), NotFound);
    // Missing gives NotFound, while an unconvertible name gives OpenFailed.
    dir_->SetUnixPermissions(kUnconvertible, 0600);
    EXPECT_EQ(CodeOf(*dir_), OpenFailed);
}

// Without rights there is nothing to set; the call used to read through the
// null pointer.
TEST_F(PosixDirTest, SetAccessRightsWithoutRightsIsRefused) {
    WriteFile(Full("f"), "");
    // A known mode set beforehand lets the test show the refused call changed nothing.
    ASSERT_EQ(::chmod(Full("f").c_str(), 0600), 0);
    dir_->SetAccessRights(u"f", nullptr);
    EXPECT_EQ(CodeOf(*dir_), InvalidUsage);
    EXPECT_EQ(StatOf(Full("f")).st_mode & 07777, 0600u);
}

TEST_F(PosixDirTest, SetsOwners) {
    WriteFile(Full("f"), "");
    Spoil();
    // Giving a file to its own user and group needs no privilege, so this succeeds for any user
    // running the test.
    dir_->SetUnixOwner(u"f", ::getuid(), ::getgid());
    EXPECT_EQ(CodeOf(*dir_), 0u);
    dir_->SetUnixOwner(u"missing", ::getuid(), ::getgid());
    EXPECT_EQ(CodeOf(*dir_), NotFound);
    // ENOTDIR from a file used as a parent is reported as AccessDenied, with the errno kept.
    dir_->SetUnixOwner(u"f/below", ::getuid(), ::getgid());
    EXPECT_EQ(CodeOf(*dir_), AccessDenied) << "ENOTDIR keeps the caller's code";
    EXPECT_EQ(ErrnoOf(dir_->last_error()), ENOTDIR);
    // The unconvertible name fails with OpenFailed before any owner change is tried.
    dir_->SetUnixOwner(kUnconvertible, 0, 0);
    EXPECT_EQ(CodeOf(*dir_), OpenFailed);
}

TEST_F(PosixDirTest, CreatesNodes) {
    Spoil();
    // The kind argument decides the node type: S_IFCHR in the mode is ignored, a FIFO is made, and
    // only the permission bits 0640 are kept.
    dir_->CreateDeviceNode(u"fifo", entry_fifo, S_IFCHR | 0640, 0, 0);
    EXPECT_EQ(CodeOf(*dir_), 0u);
    const struct stat fifo = StatOf(Full("fifo"));
    EXPECT_TRUE(S_ISFIFO(fifo.st_mode)) << "the kind decides the type, not the mode";
    EXPECT_EQ(fifo.st_mode & 07777, 0640u);
    dir_->CreateDeviceNode(u"regular", entry_regular, 0600, 0, 0);
    EXPECT_TRUE(S_ISREG(StatOf(Full("regular")).st_mode));
    dir_->CreateDeviceNode(u"socket", entry_socket, 0600, 0, 0);
    EXPECT_TRUE(S_ISSOCK(StatOf(Full("socket")).st_mode));

    // Kinds without a node are refused with CreateFailed, and no entry is left behind.
    for (std::uint32_t kind : {5u, 128u, 137u}) {
        dir_->CreateDeviceNode(u"other", kind, 0600, 0, 0);
        EXPECT_EQ(CodeOf(*dir_), CreateFailed) << kind;
    }
    EXPECT_FALSE(Exists(Full("other")));
    // An existing name gives AlreadyExists even when the kind is the same.
    dir_->CreateDeviceNode(u"fifo", entry_fifo, 0600, 0, 0);
    EXPECT_EQ(CodeOf(*dir_), AlreadyExists);
    dir_->CreateDeviceNode(kUnconvertible, entry_fifo, 0600, 0, 0);
    EXPECT_EQ(CodeOf(*dir_), CreateFailed);
}

TEST_F(PosixDirTest, CreatesCharacterDevices) {
    // Creating a character device usually needs privilege; AccessDenied then skips the test
    // instead of failing it.
    dir_->CreateDeviceNode(u"null", entry_char_device, 0600, 1, 3);
    if (CodeOf(*dir_) == AccessDenied) GTEST_SKIP() << "creating devices needs CAP_MKNOD";
    ASSERT_EQ(CodeOf(*dir_), 0u);
    const struct stat status = StatOf(Full("null"));
    EXPECT_TRUE(S_ISCHR(status.st_mode));
    // The major and minor numbers passed in must come back in st_rdev.
    EXPECT_EQ(major(status.st_rdev), 1u);
    EXPECT_EQ(minor(status.st_rdev), 3u);
}

TEST_F(PosixDirTest, CreatesHardLinks) {
    WriteFile(Full("target"), "x");
    Spoil();
    // The first name is the new link, the second the existing file; both then share one inode.
    dir_->CreateHardLink(u"link", u"target");
    EXPECT_EQ(CodeOf(*dir_), 0u);
    EXPECT_EQ(StatOf(Full("link")).st_ino, StatOf(Full("target")).st_ino);

    // A missing target gives NotFound, with path1 holding the link and path2 the target, both
    // absolute.
    dir_->CreateHardLink(u"other", u"missing");
    EXPECT_EQ(CodeOf(*dir_), NotFound);
    EXPECT_STREQ(dir_->last_error().GetString("path1"), Full("other").c_str());
    EXPECT_STREQ(dir_->last_error().GetString("path2"), Full("missing").c_str());
    // Linking onto an existing name gives AlreadyExists; an unconvertible name on either side
    // gives CreateFailed.
    dir_->CreateHardLink(u"link", u"target");
    EXPECT_EQ(CodeOf(*dir_), AlreadyExists);
    dir_->CreateHardLink(kUnconvertible, u"target");
    EXPECT_EQ(CodeOf(*dir_), CreateFailed);
    dir_->CreateHardLink(u"other", kUnconvertible);
    EXPECT_EQ(CodeOf(*dir_), CreateFailed);
}

TEST_F(PosixDirTest, CreatesSymbolicLinksWithTheTextAsGiven) {
    Spoil();
    // The link text is stored exactly as given, not normalized against any folder.
    dir_->CreateSymLink(u"link", u"../some/./target");
    EXPECT_EQ(CodeOf(*dir_), 0u);
    // readlink does not add a terminator, so the buffer starts zeroed and one byte is kept back;
    // 16 is the length of "../some/./target".
    char text[64] = {};
    ASSERT_EQ(::readlink(Full("link").c_str(), text, sizeof(text) - 1), 16);
    EXPECT_STREQ(text, "../some/./target");

    dir_->CreateSymLink(u"link", u"x");
    EXPECT_EQ(CodeOf(*dir_), AlreadyExists);
    // Unlike other calls, path2 holds the link text as given, not an absolute path.
    EXPECT_STREQ(dir_->last_error().GetString("path2"), "x");
    dir_->CreateSymLink(kUnconvertible, u"x");
    EXPECT_EQ(CodeOf(*dir_), CreateFailed);
}

// ---- directory requests

TEST_F(PosixDirTest, SetsTimesOfEntries) {
    WriteFile(Full("f"), "");
    ASSERT_EQ(::mkdir(Full("d").c_str(), 0755), 0);
    for (const char16_t* name : {u"f", u"d"}) {
        local_entry_times_request request{};
        request.tag = kIoctlSetDirectoryTimes;
        request.name = name;
        // Milliseconds split into seconds and nanoseconds: 1000000000456 ms gives 1000000000 s and
        // 456 ms, so 456000000 ns; both files and folders take the times.
        request.modification_ms = 1000000000456;
        request.access_ms = 1200000000789;
        Spoil();
        dir_->IOCTL(&request);
        ASSERT_EQ(CodeOf(*dir_), 0u);
        const struct stat status = StatOf(Full(Narrow(name)));
        EXPECT_EQ(status.st_mtim.tv_sec, 1000000000);
        EXPECT_EQ(status.st_mtim.tv_nsec, 456000000);
        EXPECT_EQ(status.st_atim.tv_sec, 1200000000);
        EXPECT_EQ(status.st_atim.tv_nsec, 789000000);
    }
}

TEST_F(PosixDirTest, SettingTimesFails) {
    WriteFile(Full("f"), "");
    ASSERT_EQ(::symlink("f", Full("link").c_str()), 0);
    const time_t before = StatOf(Full("f")).st_mtim.tv_sec;
    local_entry_times_request request{};
    request.tag = kIoctlSetDirectoryTimes;
    // A symbolic link is refused with NotSupported and the target's time is left as it was, so the
    // link is not followed.
    request.name = u"link";
    request.modification_ms = 1000;
    dir_->IOCTL(&request);
    EXPECT_EQ(CodeOf(*dir_), NotSupported);
    EXPECT_EQ(StatOf(Full("f")).st_mtim.tv_sec, before);
    request.name = u"missing";
    dir_->IOCTL(&request);
    EXPECT_EQ(CodeOf(*dir_), NotFound);
}

TEST_F(PosixDirTest, DevicePathOfExistingAndMissingDirectories) {
    const struct stat own = StatOf(temp_.path());
    local_device_path_request request{};
    // This request fills the device numbers of the folder's file system and its full path.
    request.tag = kIoctlGetSymLinkPolicy;
    Spoil();
    dir_->IOCTL(&request);
    ASSERT_EQ(CodeOf(*dir_), 0u);
    EXPECT_EQ(request.major, major(own.st_dev));
    EXPECT_EQ(request.minor, minor(own.st_dev));
    EXPECT_EQ(request.full_path, dir_->GetFullPath());

    // The folder does not exist, so the device comes from the nearest existing ancestor, while
    // full_path stays the requested path.
    Owned<rio_dir> missing(dir_->OpenDir(u"not/yet/there"));
    local_device_path_request later{};
    later.tag = kIoctlGetSymLinkPolicy;
    missing->IOCTL(&later);
    ASSERT_EQ(CodeOf(*missing), 0u);
    EXPECT_EQ(later.major, major(own.st_dev)) << "the nearest existing ancestor's device";
    EXPECT_EQ(later.minor, minor(own.st_dev));
    EXPECT_EQ(Narrow(later.full_path), Full("not/yet/there") + "/");

    // At the root there is no ancestor to fall back to, and the request must still succeed with
    // "/".
    Owned<rio_dir> root = LocalDir("/");
    local_device_path_request top{};
    top.tag = kIoctlGetSymLinkPolicy;
    root->IOCTL(&top);
    EXPECT_EQ(CodeOf(*root), 0u);
    EXPECT_EQ(Narrow(top.full_path), "/");
}

TEST_F(PosixDirTest, OtherRequestsAreNotSupported) {
    for (std::uint64_t tag : {kIoctlWritePad, kIoctlAllocationMap}) {
        struct {
            ioctl_request frame;
            std::uint64_t fields[4];
        } request{{tag}, {1, 2, 3, 4}};
        dir_->IOCTL(&request.frame);
        EXPECT_EQ(CodeOf(*dir_), NotSupported) << std::hex << tag;
        EXPECT_EQ(request.fields[0] + request.fields[3], 5u);
        // Every face reaches the same body.
        o_dir& output = *dir_;
        // Calling through the o_dir reference must give the same NotSupported as calling through
        // dir_.
        output.IOCTL(&request.frame);
        EXPECT_EQ(CodeOf(*dir_), NotSupported);
    }
}

}  // namespace
