// Restore of one local entry from typed chunks, through the "RSTR" request,
// and the round trip through backup and restore.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/file/unix/posixsp_backup.h"
#include "tests/core/file/unix/archiving_client.h"
#include "tests/core/file/unix/posix_test_support.h"

namespace {

using namespace ArchiveTesting;
using namespace PosixTesting;
using namespace Common::FileErrorCode;

// Used as both owner and group in the headers built here, so restoring them needs no privilege to
// change ownership.
constexpr std::uint32_t kUnknownOwner = 0xFFFFFFFF;  // fchownat: leave as it is

std::string ContentsOf(const std::string& path) { return ReadFile(path); }

// Whole milliseconds from the nanosecond mtime. For example, {1300000000 s, 456000000 ns} gives
// 1300000000456.
std::int64_t ModificationMs(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000 +
           status.st_mtim.tv_nsec / 1000000;
}

// Keeps the file-type bits, so callers compare against S_IFREG | mode or mask with 07777.
unsigned ModeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode;
}

// A new file's mode 0644 as the umask of this process leaves it (read
// without changing the umask).
unsigned NewFileMode() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The check is a prefix match, and stoul skips the whitespace after the colon and parses
        // octal. A umask of 022 gives 0644, and 027 gives 0640.
        if (line.rfind("Umask:", 0) == 0) return 0644 & ~std::stoul(line.substr(6), nullptr, 8);
    }
    // Falls back to 0644 so the calling test still runs after recording the failure.
    ADD_FAILURE() << "no Umask line in /proc/self/status";
    return 0644;
}

// Uses lstat, so a symbolic link at the name counts as present even when its target is missing.
bool LExists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

std::string XattrOf(const std::string& path, const char* name) {
    char value[70000];
    const ssize_t size = ::lgetxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? std::string("<none>") : std::string(value, static_cast<std::size_t>(size));
}

// A file's chunks as a backup of a regular file writes them.
std::vector<Chunk> FileStream(const std::string& contents, std::uint32_t mode,
                              std::uint64_t modification_ms = 1500000000250) {
    // The order is attributes, contents, times and then the entry header, so the header with the
    // mode arrives after the contents. The default time of 1500000000250 ms is the one the first
    // test expects back.
    std::vector<Chunk> chunks;
    chunks.push_back(MakeChunk(backup_chunk_attributes, U32(0)));
    chunks.push_back(MakeChunk(backup_chunk_plain_contents, BytesOf(contents)));
    chunks.push_back(MakeChunk(backup_chunk_times, TimesPayload(modification_ms, 0)));
    chunks.push_back(
        MakeChunk(backup_chunk_entry_header,
                  HeaderPayload(entry_regular, kUnknownOwner, kUnknownOwner, S_IFREG | mode)));
    return chunks;
}

class RestoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The restore target is in/ inside the temporary folder, so an escaping name would land in
        // temp_ where the tests can look for it.
        ASSERT_EQ(::mkdir(temp_.At("in").c_str(), 0755), 0);
        dir_ = LocalDir(temp_.At("in"));
        ASSERT_NE(dir_, nullptr);
    }

    std::string In(const std::string& name) const { return temp_.At("in/" + name); }

    // Wraps the chunks in a MemorySource and restores the named entry into in/. A null callback
    // and flags of 0 are the defaults.
    Common::Error RestoreOf(const char16_t* name, std::vector<Chunk> chunks,
                            BackupCallback* callback = nullptr, std::uint32_t flags = 0) {
        MemorySource source(std::move(chunks));
        return Restore(*dir_, name, &source, callback, flags);
    }

    // temp_ is declared before dir_, so dir_ is destroyed first, before the folder is removed.
    TempDir temp_;
    Owned<rio_dir> dir_;
};

// Each kind of entry.

TEST_F(RestoreTest, RegularFileGetsContentsTimesAndMode) {
    const std::string contents(40000, 'r');
    RecordingCallback callback;
    // The 40000 bytes arrive as progress 16384 + 16384 + 7232: two full pieces, then the remainder
    // 40000 - 32768.
    ASSERT_EQ(RestoreOf(u"f", FileStream(contents, 0640), &callback).Code(), 0u);
    EXPECT_EQ(ContentsOf(In("f")), contents);
    EXPECT_EQ(ModificationMs(In("f")), 1500000000250);
    EXPECT_EQ(ModeOf(In("f")), static_cast<unsigned>(S_IFREG | 0640));
    EXPECT_EQ(callback.progress, (std::vector<std::uint64_t>{16384, 16384, 7232}))
        << "progress reports each piece";
    // No question is raised, because the header's owner is kUnknownOwner and nothing about owner
    // or mode can fail.
    EXPECT_TRUE(callback.questions.empty());
}

TEST_F(RestoreTest, DirectoryIsMadeOrTakenOver) {
    const std::vector<Chunk> stream = {
        MakeChunk(backup_chunk_attributes, U32(0x10)),
        MakeChunk(backup_chunk_times, TimesPayload(1400000000000, 0)),
        MakeChunk(backup_chunk_entry_header,
                  HeaderPayload(entry_directory, kUnknownOwner, kUnknownOwner, S_IFDIR | 0750))};
    ASSERT_EQ(RestoreOf(u"d", stream).Code(), 0u);
    EXPECT_EQ(ModeOf(In("d")), static_cast<unsigned>(S_IFDIR | 0750));
    EXPECT_EQ(ModificationMs(In("d")), 1400000000000);
    // The second restore meets the directory the first one made and must still succeed.
    EXPECT_EQ(RestoreOf(u"d", stream).Code(), 0u) << "an existing directory is taken over";
}

TEST_F(RestoreTest, SymbolicLinkPointsAtItsTargetUnresolved) {
    ASSERT_EQ(RestoreOf(u"l", {MakeChunk(backup_chunk_attributes, U32(0)),
                               MakeChunk(backup_chunk_times, TimesPayload(1400000000000, 0)),
                               MakeChunk(backup_chunk_entry_header, LinkHeaderPayload(u"../t/x"))})
                  .Code(),
              0u);
    char target[64] = {};
    // readlink does not add a terminator. The zeroed buffer, read to at most size - 1 bytes, keeps
    // one, and 6 is the length of "../t/x".
    ASSERT_EQ(::readlink(In("l").c_str(), target, sizeof target - 1), 6);
    EXPECT_STREQ(target, "../t/x");
}

TEST_F(RestoreTest, FifoAndDeviceNodes) {
    ASSERT_EQ(RestoreOf(u"p", {MakeChunk(backup_chunk_entry_header,
                                         HeaderPayload(entry_fifo, kUnknownOwner, kUnknownOwner,
                                                       S_IFIFO | 0620))})
                  .Code(),
              0u);
    EXPECT_EQ(ModeOf(In("p")), static_cast<unsigned>(S_IFIFO | 0620));

    const Common::Error device = RestoreOf(
        u"null", {MakeChunk(backup_chunk_entry_header,
                            DeviceHeaderPayload(entry_char_device, S_IFCHR | 0600, 1, 3))});
    // Making a device node needs privilege, so AccessDenied here means the environment cannot run
    // the rest.
    if (device.Code() == AccessDenied) {
        GTEST_SKIP() << "device nodes cannot be made here (no CAP_MKNOD)";
    }
    ASSERT_EQ(device.Code(), 0u);
    struct stat status {};
    ASSERT_EQ(::lstat(In("null").c_str(), &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
    EXPECT_EQ(major(status.st_rdev), 1u);
    EXPECT_EQ(minor(status.st_rdev), 3u);
}

TEST_F(RestoreTest, NoChunkAtAllGivesAnEmptyFile) {
    // An empty stream still makes the entry: a regular file with no contents and the mode a plain
    // creation gives.
    ASSERT_EQ(RestoreOf(u"e", {}).Code(), 0u);
    EXPECT_EQ(ContentsOf(In("e")), "");
    EXPECT_EQ(ModeOf(In("e")), static_cast<unsigned>(S_IFREG | NewFileMode()));
}

TEST_F(RestoreTest, WindowsStreamWritesBlocksAndHoles) {
    const Bytes stream =
        Concat({Win32StreamHeader(1, 3), BytesOf("abc"), Win32StreamHeader(4, 5, 2), BytesOf("nm"),
                BytesOf("skip!"), Win32SparseBlock(100000, "xyz"), Win32SparseBlock(300000, "")});
    ASSERT_EQ(RestoreOf(u"w", {MakeChunk(backup_chunk_win32_stream, stream)}).Code(), 0u);
    const std::string contents = ContentsOf(In("w"));
    ASSERT_EQ(contents.size(), 300000u);
    EXPECT_EQ(contents.substr(0, 3), "abc");
    EXPECT_EQ(contents.substr(3, 99997), std::string(99997, '\0'));
    EXPECT_EQ(contents.substr(100000, 3), "xyz");
    // 100003 + 199997 = 300000, the whole file.
    EXPECT_EQ(contents.substr(100003), std::string(199997, '\0'));
}

TEST_F(RestoreTest, WindowsBlocksOutOfOrderAreCorrupt) {
    const Bytes stream =
        Concat({Win32StreamHeader(1, 10), BytesOf("0123456789"), Win32SparseBlock(5, "late")});
    EXPECT_EQ(RestoreOf(u"w", {MakeChunk(backup_chunk_win32_stream, stream)}).Code(), Corrupted);
    // Corrupted after the file was made, so this also checks that the partial file is removed.
    EXPECT_FALSE(LExists(In("w"))) << "a failed restore removes the file it made";
    // A stream whose announced length ends without a complete sparse block must also be rejected
    // as corrupt.
    const Bytes short_sparse = Concat({Win32StreamHeader(9, 4), BytesOf("1234")});
    EXPECT_EQ(RestoreOf(u"w", {MakeChunk(backup_chunk_win32_stream, short_sparse)}).Code(),
              Corrupted);
}

TEST_F(RestoreTest, NoTimesFlagIgnoresTheTimes) {
    ASSERT_EQ(RestoreOf(u"f", FileStream("abc", 0600, 1000), nullptr, kRestoreNoTimes).Code(), 0u);
    // 1000 ms would be one second after the epoch. Any file written now has a far larger time, so
    // passing shows the stored time was not applied.
    EXPECT_GT(ModificationMs(In("f")), 1000000000000) << "the file keeps the time it was written";
}

TEST_F(RestoreTest, HeaderOfAnotherKindAfterContentsIsCorrupt) {
    const Common::Error error =
        RestoreOf(u"f", {MakeChunk(backup_chunk_plain_contents, BytesOf("abc")),
                         MakeChunk(backup_chunk_entry_header, LinkHeaderPayload(u"t"))});
    EXPECT_EQ(error.Code(), Corrupted);
    EXPECT_FALSE(LExists(In("f")));
}

TEST_F(RestoreTest, ReservedChunkBeforeTheEntryIsNotSupported) {
    const Common::Error error = RestoreOf(u"f", {MakeChunk(backup_chunk_reserved, BytesOf("x"))});
    // The outer code is RecoverFailed. The cause carries NotSupported, and the location names the
    // backup code.
    EXPECT_EQ(error.Code(), RecoverFailed);
    EXPECT_EQ(error.Cause().Code(), NotSupported);
    EXPECT_STREQ(error.Location().file, "core/file/backup");
    EXPECT_FALSE(LExists(In("f")));
    std::vector<Chunk> after = FileStream("abc", 0600);
    after.push_back(MakeChunk(backup_chunk_reserved, BytesOf("x")));
    // The same reserved chunk after a complete entry is skipped, not refused.
    EXPECT_EQ(RestoreOf(u"g", after).Code(), 0u) << "ignored once the entry exists";
}

TEST_F(RestoreTest, ShortFixedPayloadIsTheEndOfTheFile) {
    // Each payload is shorter than its fixed size: 2 bytes of attributes, then 10 bytes of header.
    EXPECT_EQ(RestoreOf(u"f", {MakeChunk(backup_chunk_attributes, BytesOf("ab"))}).Code(),
              EndOfFile);
    EXPECT_EQ(RestoreOf(u"f", {MakeChunk(backup_chunk_entry_header, BytesOf("0123456789"))}).Code(),
              EndOfFile);
    EXPECT_FALSE(LExists(In("f")));
}

TEST_F(RestoreTest, ExtendedAttributesAreSet) {
    // Works in the test folder or another folder that takes user.* attributes. An empty path means
    // none was found.
    XattrFolder folder(temp_.path());
    if (folder.path().empty()) {
        GTEST_SKIP() << "neither the test folder nor /dev/shm takes user.* extended attributes";
    }
    Owned<rio_dir> dir = LocalDir(folder.path());
    std::vector<Chunk> chunks = FileStream("abc", 0600);
    chunks.push_back(MakeChunk(
        backup_chunk_extended_attributes,
        Concat({XattrRecord("user.one", "1"), XattrRecord("user.big", std::string(3000, 'm')),
                XattrRecord("user.none", "")})));
    // An inode flags chunk after the attributes must not make the restore fail.
    chunks.push_back(MakeChunk(backup_chunk_inode_flags, U32(0x10)));
    MemorySource source(chunks);
    ASSERT_EQ(Restore(*dir, u"xf", &source, nullptr).Code(), 0u);
    const std::string file = folder.path() + "/xf";
    EXPECT_EQ(XattrOf(file, "user.one"), "1");
    EXPECT_TRUE(XattrOf(file, "user.big") == std::string(3000, 'm'));
    EXPECT_EQ(XattrOf(file, "user.none"), "");

    // The largest value the stream may carry is not refused as corrupt (the
    // file system may still refuse it as too big).
    std::vector<Chunk> largest = FileStream("abc", 0600);
    largest.push_back(MakeChunk(backup_chunk_extended_attributes,
                                XattrRecord("user.max", std::string(65536, 'm'))));
    MemorySource largest_source(largest);
    // 65536 bytes is the bound for a value. 65537 is refused as Corrupted in
    // LengthsFromTheStreamAreBounded.
    EXPECT_NE(Restore(*dir, u"xm", &largest_source, nullptr).Code(), Corrupted);

    std::vector<Chunk> directory = {
        MakeChunk(backup_chunk_attributes, U32(0x10)),
        MakeChunk(backup_chunk_entry_header,
                  HeaderPayload(entry_directory, kUnknownOwner, kUnknownOwner, S_IFDIR | 0700)),
        MakeChunk(backup_chunk_extended_attributes, XattrRecord("user.d", "dir"))};
    MemorySource directory_source(directory);
    ASSERT_EQ(Restore(*dir, u"xd", &directory_source, nullptr).Code(), 0u);
    EXPECT_EQ(XattrOf(folder.path() + "/xd", "user.d"), "dir");
}

TEST_F(RestoreTest, ExtendedAttributeOfAFifoIsSetWithoutOpeningIt) {
    // user.* attributes are refused on FIFOs; trusted.* needs privilege.
    ASSERT_EQ(::mkfifo(temp_.At("probe").c_str(), 0600), 0);
    // The probe FIFO checks that trusted.* attributes can be set on a FIFO here at all, as the
    // restore must.
    if (::lsetxattr(temp_.At("probe").c_str(), "trusted.probe", "1", 1, 0) != 0) {
        GTEST_SKIP() << "trusted.* extended attributes cannot be set here";
    }
    const std::vector<Chunk> stream = {
        MakeChunk(backup_chunk_entry_header,
                  HeaderPayload(entry_fifo, kUnknownOwner, kUnknownOwner, S_IFIFO | 0600)),
        MakeChunk(backup_chunk_extended_attributes, XattrRecord("trusted.t", "fifo"))};
    // Opening a FIFO blocks until its other end is opened, so a restore that opened it to set the
    // attribute would hang instead of returning.
    ASSERT_EQ(RestoreOf(u"p", stream).Code(), 0u);
    EXPECT_EQ(XattrOf(In("p"), "trusted.t"), "fifo");
}

// The round trip.

class RoundTripTest : public RestoreTest {
protected:
    // Backs up the named entry of out/ and restores it as the same name in
    // in/.
    void RoundTrip(rio_dir& from, const char16_t* name, rio_dir& to) {
        // Looks the entry up by name, backs it up into memory and restores those chunks under the
        // same name in the target directory.
        Owned<i_dir::iterator> entry(from.GetIterator(name));
        ASSERT_NE(entry, nullptr);
        Owned<file_identifier> id(entry->GetIdentifier());
        MemorySink sink;
        ASSERT_EQ(Backup(from, id.get(), &sink, nullptr).Code(), 0u);
        MemorySource source(sink.chunks);
        ASSERT_EQ(Restore(to, name, &source, nullptr).Code(), 0u);
        // Every chunk the backup wrote must be consumed by the restore.
        EXPECT_EQ(source.next, sink.chunks.size());
    }
};

TEST_F(RoundTripTest, FileKeepsContentsTimesModeAndXattrs) {
    XattrFolder folder(temp_.path());
    // Falls back to the plain temporary folder when no folder takes user.* attributes. The
    // attribute checks are then left out.
    const std::string base = folder.path().empty() ? temp_.path() : folder.path();
    const std::string out = base + "/out";
    const std::string back = base + "/back";
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(back.c_str(), 0755), 0);
    std::string contents;
    // i * 7 truncated to char cycles through all 256 byte values, so the 50000 bytes hold no run
    // of a single byte.
    for (int i = 0; i < 50000; ++i) contents += static_cast<char>(i * 7);
    WriteFile(out + "/f", contents);
    ASSERT_EQ(::chmod((out + "/f").c_str(), 0751), 0);
    const bool with_xattrs = !folder.path().empty();
    if (with_xattrs) {
        ASSERT_EQ(::setxattr((out + "/f").c_str(), "user.k", "value", 5, 0), 0);
    }
    // Access time, then modification time. 456000 µs becomes the 456 ms expected below.
    const timeval times[2] = {{1300000000, 0}, {1300000000, 456000}};
    ASSERT_EQ(::utimes((out + "/f").c_str(), times), 0);
    ASSERT_EQ(::symlink("f", (out + "/l").c_str()), 0);
    ASSERT_EQ(::mkdir((out + "/d").c_str(), 0710), 0);

    Owned<rio_dir> from = LocalDir(out);
    Owned<rio_dir> to = LocalDir(back);
    RoundTrip(*from, u"f", *to);
    RoundTrip(*from, u"l", *to);
    RoundTrip(*from, u"d", *to);

    EXPECT_EQ(ContentsOf(back + "/f"), contents);
    EXPECT_EQ(ModeOf(back + "/f"), static_cast<unsigned>(S_IFREG | 0751));
    EXPECT_EQ(ModificationMs(back + "/f"), 1300000000456);
    if (with_xattrs) {
        EXPECT_EQ(XattrOf(back + "/f", "user.k"), "value");
    } else {
        std::printf("extended attributes not compared: no folder takes user.* attributes\n");
    }
    char target[16] = {};
    // 1 is the length of the target "f", left unresolved.
    EXPECT_EQ(::readlink((back + "/l").c_str(), target, sizeof target - 1), 1);
    EXPECT_STREQ(target, "f");
    EXPECT_EQ(ModeOf(back + "/d"), static_cast<unsigned>(S_IFDIR | 0710));
}

// Names that would leave the directory.

TEST_F(RestoreTest, NamesOtherThanOneComponentAreRefused) {
    const std::string outside = temp_.At("escaped");
    const std::u16string absolute = U16(outside);
    // The absolute name points at temp_/escaped. Each name here is either empty, a dot entry or
    // more than one path component.
    const std::u16string names[] = {u"",    u".",    u"..", u"../escaped", u"sub/../../escaped",
                                    u"a/b", absolute};
    ASSERT_EQ(::mkdir(In("sub").c_str(), 0755), 0);
    for (const std::u16string& name : names) {
        const Common::Error error = RestoreOf(name.c_str(), FileStream("x", 0600));
        EXPECT_EQ(error.Code(), CreateFailed) << Narrow(name.c_str());
        // Nothing may appear at temp_/escaped, whatever the name tried.
        EXPECT_FALSE(LExists(outside)) << Narrow(name.c_str());
    }
    // mkdtemp creates the folder with mode 0700. A restore that reached the parent through ".."
    // must not have changed it.
    EXPECT_EQ(ModeOf(temp_.path()) & 07777, 0700u) << "the parent's mode is untouched";
    MemorySource source(FileStream("x", 0600));
    // A null name is refused the same way as an empty one.
    EXPECT_EQ(Restore(*dir_, nullptr, &source, nullptr).Code(), CreateFailed);
}

TEST_F(RestoreTest, LinkAtTheNameIsLeftAlone) {
    WriteFile(temp_.At("victim"), "keep");
    ASSERT_EQ(::chmod(temp_.At("victim").c_str(), 0640), 0);
    ASSERT_EQ(::symlink("../victim", In("f").c_str()), 0);
    // in/f is a link to temp_/victim. The restore must fail and not write through the link.
    EXPECT_TRUE(RestoreOf(u"f", FileStream("new", 0666)).Failed());
    EXPECT_EQ(ContentsOf(temp_.At("victim")), "keep");
    EXPECT_EQ(ModeOf(temp_.At("victim")) & 07777, 0640u);
    EXPECT_TRUE(S_ISLNK(ModeOf(In("f")))) << "the link stays";

    ASSERT_EQ(::mkdir(temp_.At("victim_dir").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("../victim_dir", In("d").c_str()), 0);
    EXPECT_TRUE(RestoreOf(u"d", {MakeChunk(backup_chunk_attributes, U32(0x10)),
                                 MakeChunk(backup_chunk_entry_header,
                                           HeaderPayload(entry_directory, kUnknownOwner,
                                                         kUnknownOwner, S_IFDIR | 0777))})
                    .Failed());
    // The directory case must not change the mode of the directory the link points at.
    EXPECT_EQ(ModeOf(temp_.At("victim_dir")) & 07777, 0755u);
}

TEST_F(RestoreTest, ExistingRegularFileIsReplaced) {
    WriteFile(In("f"), std::string(100, 'o'));
    // A file already at the name is replaced, and its contents and mode come from the stream.
    ASSERT_EQ(RestoreOf(u"f", FileStream("new", 0604)).Code(), 0u);
    EXPECT_EQ(ContentsOf(In("f")), "new");
    EXPECT_EQ(ModeOf(In("f")), static_cast<unsigned>(S_IFREG | 0604));
}

// The restore writes over a file that another handle of this process holds
// locked; that handle keeps its lock.
TEST_F(RestoreTest, AnotherHandlesLockOnTheFileSurvives) {
    struct Case {
        const char* what;
        bool lock_ranges;  // false: the open locks the whole file
    };
    const Case cases[] = {{"whole-file lock of the open", false}, {"range lock", true}};
    int index = 0;
    for (const Case& c : cases) {
        const std::string name = "locked" + std::to_string(index++);
        const std::string path = In(name);
        WriteFile(path, "old");
        // OpenIO's second argument is the case's lock_ranges flag. The range case then takes its
        // lock explicitly.
        Owned<rio_file> holder(dir_->OpenIO(U16(name).c_str(), c.lock_ranges));
        ASSERT_NE(holder, nullptr) << c.what;
        if (c.lock_ranges) holder->Lock(0, 0, false);
        ASSERT_FALSE(holder->failed()) << c.what;

        ASSERT_EQ(RestoreOf(U16(name).c_str(), FileStream("new", 0640)).Code(), 0u) << c.what;
        // fcntl record locks belong to a process and are not inherited across fork. F_GETLK in
        // this process would never report its own lock, so a child looks instead.
        const int status = RunInChild([&] {
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) return 90;
            struct flock probe {};
            probe.l_type = F_WRLCK;
            probe.l_whence = SEEK_SET;
            // The zeroed probe has l_start and l_len of 0, which covers the whole file. With no
            // conflicting lock, F_GETLK sets l_type to F_UNLCK.
            if (::fcntl(fd, F_GETLK, &probe) != 0) return 91;
            return probe.l_type == F_WRLCK ? 0 : 92;
        });
        EXPECT_EQ(status, 0) << c.what << ": 90/91 the other process could not look, "
                             << "92 it sees the file unlocked";
        // Only now: this process's own close of the file drops every lock.
        EXPECT_EQ(ContentsOf(path), "new") << c.what;
    }
}

// Permissions come last.

TEST_F(RestoreTest, FileIsPrivateWhileFilledAndGetsItsModeLast) {
    struct Case {
        std::vector<Chunk> chunks;
        unsigned final_mode;
    };
    // FileStream without its last chunk, the entry header, so the stream records no mode.
    std::vector<Chunk> no_header = FileStream("abc", 0);
    no_header.pop_back();
    const Case cases[] = {{FileStream("abc", 0666), 0666}, {no_header, NewFileMode()}};
    int index = 0;
    for (const Case& c : cases) {
        const std::string name = "f" + std::to_string(index++);
        std::vector<unsigned> seen;
        MemorySource source(c.chunks);
        // From the second chunk on, the file exists and its permission bits are recorded, so any
        // moment it was readable by others shows up in seen.
        source.observe = [&](std::size_t handed_out) {
            if (handed_out >= 2) seen.push_back(ModeOf(In(name)) & 07777);
        };
        ASSERT_EQ(Restore(*dir_, U16(name).c_str(), &source, nullptr).Code(), 0u);
        // An empty seen would mean the restore made the file without the observer ever checking
        // it.
        ASSERT_FALSE(seen.empty());
        for (unsigned mode : seen) EXPECT_EQ(mode, 0600u) << name << ": mode while filling";
        EXPECT_EQ(ModeOf(In(name)) & 07777, c.final_mode) << name;
    }
}

// Without an entry header the stream records no mode: a file the restore
// makes gets 0644 less the umask, a file that was there keeps its mode.
// Either is private while it is filled. The umask is the process's: each
// case sets it in a process of its own.
TEST_F(RestoreTest, WithoutAHeaderTheModeIsThatOfAPlainCreation) {
    struct Case {
        const char* what;
        mode_t umask;
        int mode_before;  // -1: no file there
        unsigned final_mode;
    };
    // Made files get 0644 & ~umask: 027 gives 0640, 077 gives 0600 and 0 gives 0644. Files already
    // there keep their mode whatever the umask.
    const Case cases[] = {
        {"made, umask 027", 027, -1, 0640},
        {"made, umask 077", 077, -1, 0600},
        {"made, umask 0", 0, -1, 0644},
        {"there at 0600", 0, 0600, 0600},
        {"there at 0751", 077, 0751, 0751},
    };
    std::vector<Chunk> no_header = FileStream("abc", 0);
    no_header.pop_back();
    int index = 0;
    for (const Case& c : cases) {
        const std::string name = "m" + std::to_string(index++);
        const std::string path = In(name);
        const int status = RunInChild([&] {
            ::umask(c.umask);
            if (c.mode_before >= 0) {
                WriteFile(path, "old contents");
                // chmod sets the exact bits, which the umask does not affect.
                if (::chmod(path.c_str(), static_cast<mode_t>(c.mode_before)) != 0) return 80;
            }
            bool private_while_filled = true;
            MemorySource source(no_header);
            source.observe = [&](std::size_t handed_out) {
                if (handed_out >= 2 && (ModeOf(path) & 07777) != 0600) {
                    private_while_filled = false;
                }
            };
            if (Restore(*dir_, U16(name).c_str(), &source, nullptr).Code() != 0) return 81;
            if (!private_while_filled) return 82;
            if (ContentsOf(path) != "abc") return 83;
            if ((ModeOf(path) & 07777) != c.final_mode) return 84;
            // umask returns the previous mask, so this checks that the restore left the mask as
            // the case set it.
            if (::umask(0) != c.umask) return 85;
            return 0;
        });
        EXPECT_EQ(status, 0) << c.what << ": 80 no file before, 81 restore failed, 82 readable "
                             << "while filled, 83 contents, 84 final mode, 85 umask changed";
    }
}

// Which failures the client may ignore.

TEST_F(RestoreTest, FullDiskIsAFailureAndRemovesThePartialFile) {
    const std::string path = In("big");
    const int status = RunInChild([&] {
        // Writes past 10000 bytes exceed RLIMIT_FSIZE. A status of 1000 plus SIGXFSZ would mean
        // the child was killed by that signal instead of seeing an error.
        const rlimit limit = {10000, 10000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 90;
        // 40000 bytes is four times the limit, so the write fails partway through.
        const Common::Error error = RestoreOf(u"big", FileStream(std::string(40000, 'b'), 0644));
        if (error.Code() != DiskFull) return 91;
        if (LExists(path)) return 92;
        return 0;
    });
    EXPECT_EQ(status, 0) << "90: no limit, 91: not reported as a full disk, 92: partial file left";
}

TEST_F(RestoreTest, CorruptStreamOrCancelIsAFailureEvenWithoutACallback) {
    // A device header without its numbers.
    const Common::Error corrupt =
        RestoreOf(u"c", {MakeChunk(backup_chunk_plain_contents, BytesOf("abc")),
                         MakeChunk(backup_chunk_entry_header,
                                   HeaderPayload(entry_char_device, 0, 0, S_IFCHR | 0600))});
    EXPECT_EQ(corrupt.Code(), Corrupted);
    EXPECT_FALSE(LExists(In("c")));

    RecordingCallback callback;
    // Cancels at the first progress report, while the file is partly written.
    callback.cancel_after_progress = 1;
    const Common::Error cancel =
        RestoreOf(u"k", FileStream(std::string(40000, 'k'), 0644), &callback);
    EXPECT_EQ(cancel.Code(), Canceled);
    EXPECT_FALSE(LExists(In("k")));
    // Neither corruption nor cancel is offered to the callback as a question. Both end the
    // restore.
    EXPECT_TRUE(callback.questions.empty())
        << "only attribute, time, owner and mode failures are asked";
}

TEST_F(RestoreTest, OwnerFailureIsTheClientsToIgnore) {
    // The owner can only be refused to someone who is not root: the child
    // gives up root first when it has it.
    ASSERT_EQ(::chmod(temp_.path().c_str(), 0777), 0);
    // In("") names the in/ folder itself.
    ASSERT_EQ(::chmod(In("").c_str(), 0777), 0);
    const int status = RunInChild([&] {
        // setgid comes before setuid, since after dropping the user id the group could no longer
        // be changed.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 80;
        const auto stream = [] {
            std::vector<Chunk> chunks = FileStream("abc", 0640);
            // Replaces the header with one whose owner and group are 0, which only root may give a
            // file.
            chunks.back() = MakeChunk(backup_chunk_entry_header,
                                      HeaderPayload(entry_regular, 0, 0, S_IFREG | 0640));
            return chunks;
        };
        RecordingCallback ignore;
        if (RestoreOf(u"ignored", stream(), &ignore).Code() != 0) return 81;
        if (!LExists(In("ignored")) || ContentsOf(In("ignored")) != "abc") return 82;
        // Exactly one question: SecurityError caused by AccessDenied.
        if (ignore.questions.size() != 1 || ignore.questions[0].Code() != SecurityError ||
            ignore.questions[0].Cause().Code() != AccessDenied) {
            return 83;
        }
        RecordingCallback refuse;
        refuse.security_answer = 0;
        // Answering 0 turns the question into the restore's failure, and the file it made is
        // removed.
        if (RestoreOf(u"refused", stream(), &refuse).Code() != AccessDenied) return 84;
        if (LExists(In("refused"))) return 85;
        // Without a callback the owner failure is ignored and the restore succeeds.
        if (RestoreOf(u"no_callback", stream()).Code() != 0) return 86;
        return 0;
    });
    EXPECT_EQ(status, 0) << "80: could not drop root; 81-86: see the child's checks";
}

// Lengths read from the stream.

TEST_F(RestoreTest, LengthsFromTheStreamAreBounded) {
    struct Case {
        const char* what;
        std::vector<Chunk> chunks;
    };
    std::vector<Chunk> base = FileStream("abc", 0600);
    const auto with = [&](Chunk extra) {
        std::vector<Chunk> chunks = base;
        chunks.push_back(std::move(extra));
        return chunks;
    };
    Bytes huge_header = HeaderPayload(entry_regular, 0, 0, S_IFREG | 0600);
    // The first four bytes are set to all ones, which the case "header size beyond its kind"
    // relies on.
    huge_header[0] = huge_header[1] = huge_header[2] = huge_header[3] = 0xFF;
    Bytes long_device = DeviceHeaderPayload(entry_char_device, S_IFCHR | 0600, 1, 3);
    // The first byte becomes 40 and the payload is padded to 40 bytes, as the case "device header
    // beyond its numbers" labels.
    long_device[0] = 40;
    long_device.resize(40, 0);
    Bytes lying_link = LinkHeaderPayload(u"ab");
    lying_link[20] = 0xE8;  // says 1000 units; the header holds 2
    lying_link[21] = 0x03;

    const Case cases[] = {
        {"attribute value over 64 KiB",
         with(MakeChunk(backup_chunk_extended_attributes,
                        XattrRecordRaw(7, 65537, std::string("user.a\0", 7) + "short")))},
        {"huge attribute value",
         with(MakeChunk(backup_chunk_extended_attributes,
                        XattrRecordRaw(7, std::uint64_t{1} << 40, std::string("user.a\0", 7))))},
        {"attribute name over 256 bytes",
         with(MakeChunk(backup_chunk_extended_attributes,
                        XattrRecordRaw(257, 0, "user." + std::string(251, 'n') + '\0')))},
        {"empty attribute name",
         with(MakeChunk(backup_chunk_extended_attributes, XattrRecordRaw(0, 0, "")))},
        {"header size beyond its kind", {MakeChunk(backup_chunk_entry_header, huge_header)}},
        {"device header beyond its numbers", {MakeChunk(backup_chunk_entry_header, long_device)}},
        {"link target longer than its header", {MakeChunk(backup_chunk_entry_header, lying_link)}},
        {"sparse block past the end of any file",
         {MakeChunk(backup_chunk_win32_stream,
                    Concat({Win32SparseBlock(0xFFFFFFFFFFFFFFF0ull, "0123456789abcdefXYZ")}))}},
        {"sparse block whose end overflows",
         {MakeChunk(backup_chunk_win32_stream,
                    Concat({Win32SparseBlock(0x7FFFFFFFFFFFFFF0ll, "0123456789abcdefXYZ")}))}},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string name = "b" + std::to_string(index++);
        EXPECT_EQ(RestoreOf(U16(name).c_str(), c.chunks).Code(), Corrupted) << c.what;
        // Whatever bound fails, no entry may be left at the name.
        EXPECT_FALSE(LExists(In(name))) << c.what;
    }
}

// A stream that ends inside what it announced.
TEST_F(RestoreTest, TruncatedStreamsReportTheEndOfTheFile) {
    struct Case {
        const char* what;
        std::vector<Chunk> chunks;
        Common::ErrorCode code;
    };
    const std::vector<Chunk> base = FileStream("abc", 0600);
    const auto with = [&](Chunk extra) {
        std::vector<Chunk> chunks = base;
        chunks.push_back(std::move(extra));
        return chunks;
    };
    // Drops the given number of bytes from the end, making a payload that stops inside what it
    // announced.
    const auto cut = [](Bytes bytes, std::size_t drop) {
        bytes.resize(bytes.size() - drop);
        return bytes;
    };
    const auto xattrs = [&](Bytes payload) {
        return with(MakeChunk(backup_chunk_extended_attributes, std::move(payload)));
    };
    const Bytes device = DeviceHeaderPayload(entry_char_device, S_IFCHR | 0600, 1, 3);
    Bytes device_without_numbers = HeaderPayload(entry_char_device, 0, 0, S_IFCHR | 0600);
    Bytes link_without_target = HeaderPayload(entry_symlink, 0, 0, S_IFLNK | 0777);

    const Case cases[] = {
        // Short reads of a size the stream gave.
        {"attributes", {MakeChunk(backup_chunk_attributes, BytesOf("ab"))}, EndOfFile},
        {"times", {MakeChunk(backup_chunk_times, cut(TimesPayload(1, 2), 3))}, EndOfFile},
        {"fixed header", {MakeChunk(backup_chunk_entry_header, BytesOf("0123456789"))}, EndOfFile},
        {"device numbers", {MakeChunk(backup_chunk_entry_header, cut(device, 4))}, EndOfFile},
        {"link target",
         {MakeChunk(backup_chunk_entry_header, cut(LinkHeaderPayload(u"abcdef"), 6))},
         EndOfFile},
        {"attribute record header", xattrs(BytesOf("12345")), EndOfFile},
        {"attribute name", xattrs(XattrRecordRaw(200, 0, "user.")), EndOfFile},
        {"attribute value",
         xattrs(XattrRecordRaw(7, 100, std::string("user.a\0", 7) + "only ten b")),
         EndOfFile},
        {"second attribute value",
         xattrs(Concat({XattrRecord("user.a", "1"),
                        XattrRecordRaw(7, 3, std::string("user.b\0", 7) + "2")})),
         EndOfFile},
        {"Win32 stream header",
         {MakeChunk(backup_chunk_win32_stream, cut(Win32StreamHeader(1, 3), 1))},
         EndOfFile},
        {"Win32 data block",
         {MakeChunk(backup_chunk_win32_stream, Concat({Win32StreamHeader(1, 10), BytesOf("abc")}))},
         EndOfFile},
        // What the stream says is impossible stays corrupt.
        {"empty attribute name", xattrs(XattrRecordRaw(0, 0, "")), Corrupted},
        {"attribute value over 64 KiB",
         xattrs(XattrRecordRaw(7, 65537, std::string("user.a\0", 7))),
         Corrupted},
        {"device header without its numbers",
         {MakeChunk(backup_chunk_entry_header, device_without_numbers)},
         Corrupted},
        {"link header without its target",
         {MakeChunk(backup_chunk_entry_header, link_without_target)},
         Corrupted},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string name = "t" + std::to_string(index++);
        const Common::Error error = RestoreOf(U16(name).c_str(), c.chunks);
        EXPECT_EQ(error.Code(), c.code) << c.what;
        // Applies to both codes: neither a truncated nor a corrupt stream leaves a file behind.
        EXPECT_FALSE(LExists(In(name))) << c.what << ": a failed restore removes what it made";
    }
}

}  // namespace
