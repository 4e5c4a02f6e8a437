// Backup of one local entry as typed chunks, through the "BKUP" request.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/file/unix/posixsp_backup.h"
#include "tests/core/file/unix/archiving_client.h"
#include "tests/core/file/unix/posix_test_support.h"

namespace {

using namespace ArchiveTesting;
using namespace PosixTesting;
using namespace Common::FileErrorCode;
using Types = std::vector<std::uint32_t>;

// Inode flags depend on the file system (ext4 marks every file as using
// extents): chunk 8 may close any backup of a file or directory.
Types WithoutInodeFlags(const MemorySink& sink) {
    Types types = sink.Types();
    // Only a final chunk 8 is dropped, and only after checking that it holds one nonzero 32-bit
    // value; a chunk 8 in any other place stays in the list and makes the comparison fail.
    if (!types.empty() && types.back() == backup_chunk_inode_flags) {
        EXPECT_EQ(sink.chunks.back().payload.size(), 4u);
        EXPECT_NE(ReadU32(sink.chunks.back().payload, 0), 0u);
        types.pop_back();
    }
    return types;
}

void SetModificationTime(const std::string& path, std::int64_t ms) {
    // The milliseconds are split into seconds and microseconds, e.g. 1600000000123 gives
    // {1600000000, 123000}; access and modification times get the same value, and lutimes changes
    // a link itself rather than its target.
    const timeval times[2] = {{ms / 1000, (ms % 1000) * 1000}, {ms / 1000, (ms % 1000) * 1000}};
    ASSERT_EQ(::lutimes(path.c_str(), times), 0);
}

class BackupTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = LocalDir(temp_.path());
        ASSERT_NE(dir_, nullptr);
    }

    // The identifier of the named entry, as a client gets it from a listing.
    Owned<file_identifier> IdOf(const char16_t* name) {
        // A name that is not listed records a failure and yields a null identifier, which BackupOf
        // still passes on to Backup.
        Owned<i_dir::iterator> entry(dir_->GetIterator(name));
        EXPECT_NE(entry, nullptr);
        if (entry == nullptr) return nullptr;
        return Owned<file_identifier>(entry->GetIdentifier());
    }

    Common::Error BackupOf(const char16_t* name, MemorySink& sink,
                           BackupCallback* callback = nullptr, std::uint32_t flags = 0) {
        // The identifier only has to live until Backup returns, so it is released at the end of
        // this call.
        Owned<file_identifier> id = IdOf(name);
        return Backup(*dir_, id.get(), &sink, callback, flags);
    }

    TempDir temp_;
    Owned<rio_dir> dir_;
};

TEST_F(BackupTest, RegularFileGivesAttributesContentsTimesHeaderAndXattrs) {
    const std::string contents(40000, 'x');
    WriteFile(temp_.At("f"), contents);
    ASSERT_EQ(::chmod(temp_.At("f").c_str(), 0640), 0);
    SetModificationTime(temp_.At("f"), 1600000000123);

    MemorySink sink;
    RecordingCallback callback;
    // ASSERT_EQ stops the test on failure, so the chunks read below always exist.
    ASSERT_EQ(BackupOf(u"f", sink, &callback).Code(), 0u);

    EXPECT_EQ(WithoutInodeFlags(sink), (Types{1, 4, 5, 6, 7}));
    EXPECT_EQ(sink.chunks[0].payload, U32(0)) << "no attribute bits of a regular file";
    EXPECT_EQ(std::string(sink.chunks[1].payload.begin(), sink.chunks[1].payload.end()), contents);
    // Contents go out in buffers of at most 16384 bytes: 40000 = 16384 + 16384 + 7232.
    EXPECT_EQ(sink.chunks[1].pieces, (std::vector<std::uint64_t>{16384, 16384, 7232}));
    // Each report follows one buffer: 16384, then 16384 + 16384 = 32768, then 32768 + 7232 =
    // 40000.
    EXPECT_EQ(callback.progress, (std::vector<std::uint64_t>{16384, 32768, 40000}))
        << "progress reports the running total";
    // A creation time of 0 is expected here, not the file's actual one.
    EXPECT_EQ(sink.chunks[2].payload, TimesPayload(1600000000123, 0));

    // The header layout is its own size, then the kind (0 for a regular file), uid, gid and the
    // full st_mode including the type bits.
    const Bytes& header = sink.chunks[3].payload;
    ASSERT_EQ(header.size(), 20u);
    EXPECT_EQ(ReadU32(header, 0), 20u);
    EXPECT_EQ(ReadU32(header, 4), 0u);
    EXPECT_EQ(ReadU32(header, 8), ::getuid());
    EXPECT_EQ(ReadU32(header, 12), ::getgid());
    EXPECT_EQ(ReadU32(header, 16), static_cast<std::uint32_t>(S_IFREG | 0640));
    // Indexes 0, 2 and 3 are chunks 1, 5 and 6 in the order checked above.
    for (std::size_t i : {0, 2, 3}) {
        EXPECT_EQ(sink.chunks[i].pieces.size(), 1u) << "fixed chunks are one buffer, chunk " << i;
    }
}

TEST_F(BackupTest, EmptyFileGivesOneEmptyPiece) {
    WriteFile(temp_.At("empty"), "");
    MemorySink sink;
    ASSERT_EQ(BackupOf(u"empty", sink).Code(), 0u);
    const Chunk* contents = sink.Find(backup_chunk_plain_contents);
    ASSERT_NE(contents, nullptr);
    // Even with no bytes, exactly one zero-length buffer is written, so chunk 4 is never left
    // empty.
    EXPECT_EQ(contents->pieces, (std::vector<std::uint64_t>{0}));
    EXPECT_TRUE(contents->payload.empty());
}

TEST_F(BackupTest, DirectoryItselfGivesNoContents) {
    ASSERT_EQ(::chmod(temp_.path().c_str(), 0750), 0);
    MemorySink sink;
    // A null identifier backs up the directory the rio_dir was opened on.
    ASSERT_EQ(Backup(*dir_, nullptr, &sink, nullptr).Code(), 0u);
    EXPECT_EQ(WithoutInodeFlags(sink), (Types{1, 5, 6, 7}));
    // A directory sets attribute bit 0x10, where a regular file gave 0.
    EXPECT_EQ(sink.chunks[0].payload, U32(0x10));
    const Bytes& header = sink.chunks[2].payload;
    ASSERT_EQ(header.size(), 20u);
    // Kind 128 marks a directory in the header.
    EXPECT_EQ(ReadU32(header, 4), 128u);
    EXPECT_EQ(ReadU32(header, 16), static_cast<std::uint32_t>(S_IFDIR | 0750));
}

TEST_F(BackupTest, SymbolicLinkCarriesItsTarget) {
    ASSERT_EQ(::symlink("abc", temp_.At("link").c_str()), 0);
    MemorySink sink;
    ASSERT_EQ(BackupOf(u"link", sink).Code(), 0u);
    EXPECT_EQ(sink.Types(), (Types{1, 5, 6, 7})) << "a link is not opened and has no inode flags";
    const Bytes& header = sink.chunks[2].payload;
    // 30 bytes are the 20-byte fixed header, a 2-byte little-endian length (3), then the target as
    // UTF-16LE "abc" plus a two-byte terminator: 20 + 2 + 8.
    ASSERT_EQ(header.size(), 30u);
    EXPECT_EQ(ReadU32(header, 0), 30u);
    EXPECT_EQ(ReadU32(header, 4), 5u);
    EXPECT_EQ(header[20] | header[21] << 8, 3);
    EXPECT_EQ(std::string(header.begin() + 22, header.end()), std::string("a\0b\0c\0\0\0", 8));
}

TEST_F(BackupTest, FifoIsDescribedWithoutBeingOpened) {
    ASSERT_EQ(::mkfifo(temp_.At("fifo").c_str(), 0600), 0);
    MemorySink sink;
    // Opening the FIFO would wait for a writer: the bound of the child shows
    // that it is not opened.
    const int status =
        RunInChild([&] { return BackupOf(u"fifo", sink).Code() == 0 ? 0 : 1; }, 10000);
    EXPECT_EQ(status, 0);
    // The bounded run only shows that the backup ends; the chunks are checked on a second, direct
    // backup.
    ASSERT_EQ(BackupOf(u"fifo", sink).Code(), 0u);
    EXPECT_EQ(sink.Types(), (Types{1, 5, 6, 7}));
    const Bytes& header = sink.chunks[2].payload;
    ASSERT_EQ(header.size(), 20u);
    // Kind 3 marks a FIFO in the header.
    EXPECT_EQ(ReadU32(header, 4), 3u);
    EXPECT_EQ(ReadU32(header, 16), static_cast<std::uint32_t>(S_IFIFO | 0600));
}

TEST_F(BackupTest, FlagsLeaveOutContentsOrEverythingButContents) {
    WriteFile(temp_.At("f"), "abc");
    struct Case {
        std::uint32_t flags;
        Types types;
    };
    // Chunk 7 is written under every flag combination; kBackupNoContents drops chunk 4, and
    // kBackupContentsOnly keeps only chunk 4 and chunk 7.
    const Case cases[] = {
        {kBackupNoContents, {1, 5, 6, 7}},
        {kBackupContentsOnly, {4, 7}},
        {kBackupContentsOnly | kBackupNoContents, {7}},
    };
    for (const Case& c : cases) {
        MemorySink sink;
        ASSERT_EQ(BackupOf(u"f", sink, nullptr, c.flags).Code(), 0u) << c.flags;
        EXPECT_EQ(WithoutInodeFlags(sink), c.types) << "flags " << c.flags;
    }
    MemorySink directory;
    ASSERT_EQ(Backup(*dir_, nullptr, &directory, nullptr, kBackupContentsOnly).Code(), 0u);
    // A directory has no chunk 4, so contents-only leaves it with chunk 7 alone.
    EXPECT_EQ(WithoutInodeFlags(directory), (Types{7}));
}

TEST_F(BackupTest, CancelAfterTheFirstPieceEndsInsideTheBackupError) {
    WriteFile(temp_.At("f"), std::string(50000, 'y'));
    MemorySink sink;
    RecordingCallback callback;
    // The callback turns to cancelled after one report, so the check after the first 16384-byte
    // buffer stops the backup.
    callback.cancel_after_progress = 1;
    const Common::Error error = BackupOf(u"f", sink, &callback);
    EXPECT_EQ(error.Code(), BackupFailed);
    EXPECT_EQ(error.Cause().Code(), Canceled);
    EXPECT_EQ(std::u16string(error.GetWideString("name")), u"f");
    // The path field is the directory with a trailing slash, and the name is the entry.
    EXPECT_EQ(std::u16string(error.GetWideString("path")), U16(temp_.path() + "/"));
    EXPECT_STREQ(error.GetFieldNames(), "path,name,$module");
    EXPECT_STREQ(error.Location().file, "core/file/backup");
    EXPECT_EQ(sink.Types(), (Types{1, 4})) << "what was written stays in the sink";
    EXPECT_EQ(sink.chunks[1].pieces, (std::vector<std::uint64_t>{16384}));
}

TEST_F(BackupTest, CancelBeforeContentsStartsIsACancel) {
    WriteFile(temp_.At("f"), "abc");
    MemorySink sink;
    RecordingCallback callback;
    // Cancelled before any report: chunk 4 is already started when the check first runs, but no
    // buffer is written to it.
    callback.cancel_after_progress = 0;
    const Common::Error error = BackupOf(u"f", sink, &callback);
    EXPECT_EQ(error.Code(), BackupFailed);
    EXPECT_EQ(error.Cause().Code(), Canceled);
    ASSERT_NE(sink.Find(backup_chunk_plain_contents), nullptr);
    EXPECT_TRUE(sink.Find(backup_chunk_plain_contents)->pieces.empty());
}

TEST_F(BackupTest, SinkFailuresAreWrappedOnlyForTheMainChunks) {
    WriteFile(temp_.At("f"), "abc");
    // The same identifier serves all three backups below.
    Owned<file_identifier> id = IdOf(u"f");

    // Without a sink, the write failure is wrapped in BackupFailed like any other main-chunk
    // failure.
    const Common::Error no_sink = Backup(*dir_, id.get(), nullptr, nullptr);
    EXPECT_EQ(no_sink.Code(), BackupFailed);
    EXPECT_EQ(no_sink.Cause().Code(), WriteFailed);

    MemorySink failing_write;
    // Chunk 5 is started but its first write fails; the sink reports that as DiskFull, which comes
    // back as the cause.
    failing_write.fail_write_type = backup_chunk_times;
    const Common::Error wrapped = Backup(*dir_, id.get(), &failing_write, nullptr);
    EXPECT_EQ(wrapped.Code(), BackupFailed);
    EXPECT_EQ(wrapped.Cause().Code(), DiskFull);

    MemorySink failing_start;
    failing_start.fail_start_type = backup_chunk_extended_attributes;
    // When chunk 7 cannot start, the sink's own error is returned unwrapped and the backup ends
    // there, so no chunk 8 follows.
    const Common::Error passed = Backup(*dir_, id.get(), &failing_start, nullptr);
    EXPECT_EQ(passed.Code(), WriteFailed) << "chunk 7 errors pass through unwrapped";
    EXPECT_EQ(failing_start.Types(), (Types{1, 4, 5, 6}));
}

TEST_F(BackupTest, MissingEntryFails) {
    the_identifier missing(u"none", "none", 5);
    MemorySink sink;
    const Common::Error error = Backup(*dir_, &missing, &sink, nullptr);
    EXPECT_TRUE(error.Failed());
    // The entry is looked up before any chunk is started, so a failed lookup leaves the sink
    // untouched.
    EXPECT_TRUE(sink.chunks.empty());
}

TEST_F(BackupTest, ExtendedAttributesAreRecordsInListOrder) {
    // The folder may be /dev/shm rather than the test directory, so a separate rio_dir is opened
    // on it below.
    XattrFolder folder(temp_.path());
    if (folder.path().empty()) {
        GTEST_SKIP() << "neither the test folder nor /dev/shm takes user.* extended attributes";
    }
    const std::string file = folder.path() + "/x";
    WriteFile(file, "data");
    const std::string big(3000, 'v');
    ASSERT_EQ(::setxattr(file.c_str(), "user.small", "1", 1, 0), 0);
    ASSERT_EQ(::setxattr(file.c_str(), "user.big", big.data(), big.size(), 0), 0);
    ASSERT_EQ(::setxattr(file.c_str(), "user.empty", "", 0, 0), 0);

    Owned<rio_dir> dir = LocalDir(folder.path());
    Owned<i_dir::iterator> entry(dir->GetIterator(u"x"));
    ASSERT_NE(entry, nullptr);
    Owned<file_identifier> id(entry->GetIdentifier());
    MemorySink sink;
    ASSERT_EQ(Backup(*dir, id.get(), &sink, nullptr).Code(), 0u);
    const Chunk* chunk = sink.Find(backup_chunk_extended_attributes);
    ASSERT_NE(chunk, nullptr);
    std::vector<std::pair<std::string, std::string>> records;
    ASSERT_TRUE(ParseXattrs(chunk->payload, records));
    // In the order the file system lists them, values in full.
    char list[4096];
    // The file system may add attributes of its own, so the records are compared with what
    // llistxattr returns rather than with the three names set above.
    const ssize_t listed = ::llistxattr(file.c_str(), list, sizeof list);
    ASSERT_GT(listed, 0);
    std::vector<std::string> names;
    // The list is NUL-separated names, so each step moves past one name and its terminator.
    for (ssize_t at = 0; at < listed; at += static_cast<ssize_t>(std::strlen(list + at)) + 1) {
        names.emplace_back(list + at);
    }
    ASSERT_EQ(records.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(records[i].first, names[i]);
        char value[4096];
        // A 4096-byte buffer is enough because the largest value set here is 3000 bytes.
        const ssize_t size = ::lgetxattr(file.c_str(), names[i].c_str(), value, sizeof value);
        ASSERT_GE(size, 0);
        EXPECT_TRUE(records[i].second == std::string(value, static_cast<std::size_t>(size)))
            << names[i] << ": " << records[i].second.size() << " bytes recorded";
    }
    // The first record with the name decides; a missing name counts as false.
    const auto has = [&](const std::string& name, std::size_t size) {
        for (const auto& record : records) {
            if (record.first == name) return record.second.size() == size;
        }
        return false;
    };
    EXPECT_TRUE(has("user.small", 1));
    EXPECT_TRUE(has("user.big", big.size()));
    EXPECT_TRUE(has("user.empty", 0));
    // Each record is written as its own buffer, including the empty value.
    EXPECT_EQ(chunk->pieces.size(), records.size()) << "one buffer per record";
}

// Marks the entry "no dump" (a flag its owner may set) and answers its inode
// flags; 0 when the file system keeps none.
std::uint32_t MarkedInodeFlags(const std::string& path) {
    // A failed open or a file system without flags both give 0, which the caller reads as "no
    // inode flags kept".
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    unsigned flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        // No-dump is added so that the flags are nonzero even where the file system sets none by
        // default; a failed set is ignored.
        flags |= FS_NODUMP_FL;
        (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    // The flags are read again so the result is what the file system actually kept, not what was
    // asked for.
    flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = 0;
    ::close(fd);
    return flags;
}

// What the inode-flags hook renames over the entry.
std::string g_swap_from;
std::string g_swap_to;
// SwapEntry takes no arguments, so its two paths are passed through these globals; rename replaces
// the entry with the FIFO or link in one step.
void SwapEntry() { ::rename(g_swap_from.c_str(), g_swap_to.c_str()); }

// The entry is replaced after its kind was read and before it is opened for
// its inode flags: a FIFO must not hold the backup up, a link must not lend
// its target's flags. Chunk 8 is then left out.
TEST_F(BackupTest, InodeFlagsComeOnlyFromARegularFileOrDirectory) {
    WriteFile(temp_.At("target"), "t");
    if (MarkedInodeFlags(temp_.At("target")) == 0) {
        GTEST_SKIP() << "the file system keeps no inode flags";
    }
    enum class Swap { kNone, kFifo, kLink };
    struct Case {
        const char* what;
        const char16_t* entry;  // null: the directory itself
        Swap swap;
    };
    const Case cases[] = {
        {"the file itself", u"f0", Swap::kNone},
        {"the directory itself", nullptr, Swap::kNone},
        {"a FIFO swapped in", u"f2", Swap::kFifo},
        {"a link swapped in", u"f3", Swap::kLink},
    };
    for (const Case& c : cases) {
        // Narrow turns the UTF-16 entry name into the path used for the file calls.
        const std::string path = c.entry != nullptr ? temp_.At(Narrow(c.entry)) : temp_.path();
        if (c.entry != nullptr) WriteFile(path, "contents");
        // These are the flags chunk 8 must carry when nothing is swapped in.
        const std::uint32_t own_flags = MarkedInodeFlags(path);
        g_swap_from = temp_.At("swap");
        g_swap_to = path;
        if (c.swap == Swap::kFifo) {
            ASSERT_EQ(::mkfifo(g_swap_from.c_str(), 0600), 0);
        } else if (c.swap == Swap::kLink) {
            ASSERT_EQ(::symlink("target", g_swap_from.c_str()), 0);
        }

        const int status = RunInChild(
            [&] {
                // The hook is installed inside the bounded run; the unswapped cases set it to null
                // so an earlier case's hook does not linger.
                internal::SetInodeFlagsHook(c.swap == Swap::kNone ? nullptr : SwapEntry);
                MemorySink sink;
                Owned<file_identifier> id = c.entry != nullptr ? IdOf(c.entry) : nullptr;
                if (Backup(*dir_, id.get(), &sink, nullptr).Code() != 0) return 70;
                const Chunk* flags = sink.Find(backup_chunk_inode_flags);
                // Swapped cases pass only when chunk 8 is left out entirely.
                if (c.swap != Swap::kNone) return flags == nullptr ? 0 : 71;
                if (flags == nullptr) return 72;
                // Unswapped cases need chunk 8 to carry exactly the entry's own flags.
                return ReadU32(flags->payload, 0) == own_flags ? 0 : 73;
            },
            20000);
        EXPECT_EQ(status, 0) << c.what << ": -1 the backup did not end, 70 it failed, 71 chunk 8 "
                             << "from what was swapped in, 72 no chunk 8, 73 other flags";
    }
}

TEST_F(BackupTest, UnknownRequestsStillAnswerNotSupported) {
    ioctl_request request{};
    // A tag that matches neither the backup nor the restore request.
    request.tag = 0x5A5A5A5A;
    dir_->IOCTL(&request);
    // The result comes from the directory's error after the IOCTL call, as it does for the two
    // requests.
    EXPECT_EQ(CodeOf(*dir_), NotSupported);
}

}  // namespace
