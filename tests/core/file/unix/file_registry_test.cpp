/*
 * Tests a registry that opens, locks and closes descriptors so that several descriptors of one
 * file in one process conflict with each other the way separate processes would. The fixture opens
 * through RegistryOpen and closes through RegistryClose. Lock from the support header returns 0 or
 * an errno. SeenByOtherProcess reports the lock type another process would meet, and Inspect
 * exposes the registry's book of the file. A descriptor closed while its file still has held
 * ranges is parked rather than closed, since a real close would drop the process's POSIX locks on
 * the file; a later open with matching flags gets it back. ChooseFileLockKind picks one of three
 * lock kinds from a filesystem type and a path, and internal::SetFileSystemTypeOverride makes
 * files under a directory report a chosen type.
 */
#include "core/file/unix/file_registry.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/core/file/unix/file_registry_test_support.h"

namespace {

using RegistryTesting::FileSize;
using RegistryTesting::Inspect;
using RegistryTesting::IsOpen;
using RegistryTesting::Lock;
using RegistryTesting::SeenByOtherProcess;
using RegistryTesting::TempDir;

// The filesystem type the tests treat as CIFS; ChooseFileLockKind compares it over all 64 bits.
constexpr std::uint64_t kCifs = 0xFF534D42;
// As in POSIX, a zero length makes the range run from its start to the end of the file, however
// far the file grows.
constexpr std::int64_t kToEnd = 0;  // l_len 0

// Descriptors of one file, all closed through the registry at the end.
class FileRegistryTest : public ::testing::Test {
protected:
    // Closes in reverse order of opening, through the registry, and each close must succeed, so
    // the parking and final-close paths also run at teardown.
    ~FileRegistryTest() override {
        for (auto it = open_.rbegin(); it != open_.rend(); ++it) EXPECT_EQ(RegistryClose(*it), 0);
    }

    int Open(int flags = O_RDWR) { return OpenPath(path_, flags); }
    // Only a successful descriptor is recorded, so the destructor never passes -1 to
    // RegistryClose; a failure is an EXPECT, so the test goes on with the negative value.
    int OpenPath(const std::string& path, int flags) {
        const int fd = RegistryOpen(path.c_str(), flags, 0644);
        EXPECT_GE(fd, 0) << "open " << path << ": " << std::strerror(errno);
        if (fd >= 0) open_.push_back(fd);
        return fd;
    }
    // A parked descriptor comes back with the same number. Erasing it here and pushing it again on
    // reopen keeps it listed once.
    void Close(int fd) {
        EXPECT_EQ(RegistryClose(fd), 0);
        open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
    }

    // Declared before path_ so the directory exists when path_ is initialised, because members are
    // built in declaration order.
    TempDir dir_;
    std::string path_ = dir_.MakeFile("data", 4096);
    // Descriptors still open, which the destructor closes.
    std::vector<int> open_;
};

TEST(ChooseFileLockKindTest, CifsMountDirectoriesKeepRecordLocks) {
    struct Case {
        std::uint64_t type;
        const char* path;
        FileLockKind kind;
    };
    // With kCifs, only a path under /tmp/.mnt_net_ plus exactly six characters, with or without a
    // trailing slash or further components, gives kMountRecordLocks. Five or seven characters, a
    // different separator, a relative path, /var/tmp, an empty path and a null path all give
    // whole-file locks. The other types here give record locks even in a mount directory,
    // including one that matches kCifs only in its low 32 bits.
    const Case kCases[] = {
        {0xEF53, "/tmp/.mnt_net_abcdef/file", FileLockKind::kRecordLocks},
        {0, "/mnt/share/file", FileLockKind::kRecordLocks},
        {0xFFFFFFFFFF534D42ull, "/tmp/.mnt_net_abcdef", FileLockKind::kRecordLocks},
        {kCifs, "/tmp/.mnt_net_abcdef", FileLockKind::kMountRecordLocks},
        {kCifs, "/tmp/.mnt_net_abcdef/", FileLockKind::kMountRecordLocks},
        {kCifs, "/tmp/.mnt_net_Q1w2E3/dir/file", FileLockKind::kMountRecordLocks},
        {kCifs, "/tmp/.mnt_net_abcde", FileLockKind::kWholeFileLockOnly},
        {kCifs, "/tmp/.mnt_net_abcdefg", FileLockKind::kWholeFileLockOnly},
        {kCifs, "/tmp/.mnt_net_abcdefg/file", FileLockKind::kWholeFileLockOnly},
        {kCifs, "/tmp/.mnt_netXabcdef/file", FileLockKind::kWholeFileLockOnly},
        {kCifs, "tmp/.mnt_net_abcdef/file", FileLockKind::kWholeFileLockOnly},
        {kCifs, "/var/tmp/.mnt_net_abcdef", FileLockKind::kWholeFileLockOnly},
        {kCifs, "/mnt/share/file", FileLockKind::kWholeFileLockOnly},
        {kCifs, "", FileLockKind::kWholeFileLockOnly},
        {kCifs, nullptr, FileLockKind::kWholeFileLockOnly},
    };
    for (const Case& c : kCases) {
        // A null path is printed as "(null)" because streaming a null char pointer is undefined
        // behaviour.
        EXPECT_EQ(ChooseFileLockKind(c.type, c.path), c.kind)
            << std::hex << c.type << " " << (c.path != nullptr ? c.path : "(null)");
    }
}

TEST_F(FileRegistryTest, DescriptorsOfOneFileConflictLikeProcesses) {
    struct Case {
        short held_type;
        std::int64_t held_start, held_length;
        short asked_type;
        std::int64_t asked_start, asked_length;
        int answer;
    };
    // Ranges are half-open [start, start+length). Two read locks share; read against write
    // conflicts; [0,10) against 9 conflicts because 9 is inside; [0,10) and [10,20) only touch.
    // [0,end) covers offset 2^40. Held [10,end) leaves [5,10) free but meets [5,11) at offset 10.
    const Case kCases[] = {
        {F_RDLCK, 0, 10, F_RDLCK, 5, 10, 0},
        {F_RDLCK, 0, 10, F_WRLCK, 5, 10, EAGAIN},
        {F_WRLCK, 0, 10, F_RDLCK, 9, 1, EAGAIN},
        {F_WRLCK, 0, 10, F_WRLCK, 10, 10, 0},
        {F_WRLCK, 10, 10, F_WRLCK, 0, 10, 0},
        {F_RDLCK, 0, kToEnd, F_WRLCK, std::int64_t{1} << 40, 1, EAGAIN},
        {F_WRLCK, 10, kToEnd, F_RDLCK, 5, 5, 0},
        {F_WRLCK, 10, kToEnd, F_RDLCK, 5, 6, EAGAIN},
    };
    for (const Case& c : kCases) {
        // Every case gets a fresh pair of descriptors, closed again at its end, so no hold carries
        // over into the next case.
        const int holder = Open();
        const int asker = Open();
        // An ASSERT, since the asker's answer means nothing if the holder has no lock.
        ASSERT_EQ(Lock(holder, c.held_type, c.held_start, c.held_length), 0);
        EXPECT_EQ(Lock(asker, c.asked_type, c.asked_start, c.asked_length), c.answer)
            << "held [" << c.held_start << ", +" << c.held_length << ") asked [" << c.asked_start << ", +"
            << c.asked_length << ")";
        Close(asker);
        Close(holder);
    }
}

TEST_F(FileRegistryTest, ADescriptorsOwnRangesCountLikeAnyOther) {
    const int fd = Open();
    ASSERT_EQ(Lock(fd, F_RDLCK, 0, 10), 0);
    // Unlike POSIX locks within one process, the descriptor's own read lock blocks its write
    // request instead of being converted.
    EXPECT_EQ(Lock(fd, F_WRLCK, 0, 10), EAGAIN);
    // An identical second request is counted as a separate hold, not merged with the first.
    EXPECT_EQ(Lock(fd, F_RDLCK, 0, 10), 0);  // a second hold
    const int other = Open();
    // One release removes one hold. The remaining hold still blocks other.
    EXPECT_EQ(Lock(fd, F_UNLCK, 0, 10), 0);
    EXPECT_EQ(Lock(other, F_WRLCK, 0, 10), EAGAIN) << "one hold is left";
    EXPECT_EQ(Lock(fd, F_UNLCK, 0, 10), 0);
    EXPECT_EQ(Lock(other, F_WRLCK, 0, 10), 0);
    // Both holds are gone, so there is nothing to release.
    EXPECT_EQ(Lock(fd, F_UNLCK, 0, 10), EINVAL);
}

TEST_F(FileRegistryTest, OnlyTheExactRangeCanBeReleased) {
    const int fd = Open();
    ASSERT_EQ(Lock(fd, F_WRLCK, 0, 100), 0);
    // A part [0,50), a larger range [0,101) and a disjoint [200,210) all fail, and the system
    // still sees the write lock.
    EXPECT_EQ(Lock(fd, F_UNLCK, 0, 50), EINVAL);
    EXPECT_EQ(Lock(fd, F_UNLCK, 0, 101), EINVAL);
    EXPECT_EQ(Lock(fd, F_UNLCK, 200, 10), EINVAL);
    EXPECT_EQ(SeenByOtherProcess(fd, 0, 100), F_WRLCK);
    EXPECT_EQ(Lock(fd, F_UNLCK, 0, 100), 0);
    EXPECT_EQ(SeenByOtherProcess(fd, 0, 100), F_UNLCK);
}

TEST_F(FileRegistryTest, BadRequestsAreRefused) {
    const int fd = Open();
    // A null flock pointer is refused before the descriptor's locks are touched.
    EXPECT_EQ(RegistryLock(fd, F_SETLK, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);

    struct Case {
        int command;
        short whence;
        std::int64_t start, length;
        int answer;
    };
    // Only SEEK_SET is accepted. F_GETLK, F_OFD_SETLK and F_SETFD are refused even with SEEK_SET.
    // Negative values are EINVAL. Start INT64_MAX to the end is refused, and so is 10 + INT64_MAX,
    // which overflows. INT64_MAX-10 plus 10 ends exactly at INT64_MAX and is taken.
    const Case kCases[] = {
        {F_SETLK, SEEK_CUR, 0, 10, EOPNOTSUPP},
        {F_SETLKW, SEEK_END, 0, 10, EOPNOTSUPP},
        {F_GETLK, SEEK_SET, 0, 10, EOPNOTSUPP},
        {F_OFD_SETLK, SEEK_SET, 0, 10, EOPNOTSUPP},
        {F_SETFD, SEEK_SET, 0, 10, EOPNOTSUPP},
        {F_SETLK, SEEK_SET, -1, 10, EINVAL},
        {F_SETLK, SEEK_SET, 0, -10, EINVAL},
        {F_SETLK, SEEK_SET, INT64_MAX, kToEnd, EINVAL},
        {F_SETLK, SEEK_SET, 10, INT64_MAX, EINVAL},
        {F_SETLK, SEEK_SET, INT64_MAX - 10, 10, 0},
    };
    for (const Case& c : kCases) {
        // Zero-initialised so fields outside the case keep no leftover values; every case asks for
        // a write lock.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = c.whence;
        lock.l_start = c.start;
        lock.l_len = c.length;
        // Cleared so that a stale errno cannot match the expected answer. A zero result is
        // compared as 0 whatever errno holds.
        errno = 0;
        const int result = RegistryLock(fd, c.command, &lock);
        EXPECT_EQ(result == 0 ? 0 : errno, c.answer)
            << "command " << c.command << " whence " << c.whence << " [" << c.start << ", +" << c.length << ")";
    }
    // Only the last case takes a range.
    EXPECT_EQ(Inspect(fd).held_ranges, 1u);
}

TEST_F(FileRegistryTest, DescriptorsTheRegistryDidNotOpenAreUnknown) {
    const int foreign = open(path_.c_str(), O_RDONLY);
    ASSERT_GE(foreign, 0);
    // A descriptor from plain open, -1 and a number far beyond any open descriptor are all unknown
    // to the registry.
    for (const int fd : {foreign, -1, 1 << 20}) {
        EXPECT_EQ(Lock(fd, F_RDLCK, 0, 10), EBADF);
        EXPECT_EQ(Lock(fd, F_UNLCK, 0, 10), EBADF);
        errno = 0;
        EXPECT_EQ(RegistryClose(fd), -1);
        EXPECT_EQ(errno, EBADF);
    }
    // The refused RegistryClose left the foreign descriptor open, so the test closes it itself.
    EXPECT_TRUE(IsOpen(foreign));
    close(foreign);
}

TEST_F(FileRegistryTest, TheOtherProcessSeesTheLocksOfAllDescriptors) {
    const int reader = Open();
    const int writer = Open();
    ASSERT_EQ(Lock(reader, F_RDLCK, 0, 100), 0);
    ASSERT_EQ(Lock(writer, F_WRLCK, 200, 100), 0);
    // The fourth argument is the type the other process would ask for: a read query passes over a
    // read lock, and a write query reports it.
    EXPECT_EQ(SeenByOtherProcess(reader, 0, 100, F_RDLCK), F_UNLCK);
    EXPECT_EQ(SeenByOtherProcess(reader, 0, 100, F_WRLCK), F_RDLCK);
    // The query goes through reader yet finds writer's [200,300) at 250, because the system sees
    // the locks of all descriptors of the file as one process's locks.
    EXPECT_EQ(SeenByOtherProcess(reader, 250, 1, F_RDLCK), F_WRLCK);
    // [100,200) lies between the two held ranges.
    EXPECT_EQ(SeenByOtherProcess(reader, 100, 100), F_UNLCK);
    EXPECT_EQ(Lock(writer, F_UNLCK, 200, 100), 0);
    EXPECT_EQ(SeenByOtherProcess(reader, 200, 100), F_UNLCK);
}

TEST_F(FileRegistryTest, LengthZeroLocksToTheEnd) {
    const int fd = Open();
    const int other = Open();
    ASSERT_EQ(Lock(fd, F_WRLCK, 10, kToEnd), 0);
    // The lock from 10 to the end reaches 2^50 and INT64_MAX-1, but not [0,10).
    EXPECT_EQ(Lock(other, F_WRLCK, std::int64_t{1} << 50, 10), EAGAIN);
    EXPECT_EQ(Lock(other, F_WRLCK, INT64_MAX - 1, 1), EAGAIN);
    EXPECT_EQ(Lock(other, F_WRLCK, 0, 10), 0);
    EXPECT_EQ(SeenByOtherProcess(fd, 10, 1, F_RDLCK), F_WRLCK);
    EXPECT_EQ(SeenByOtherProcess(fd, INT64_MAX - 1, 1, F_RDLCK), F_WRLCK);
    // The same range released the way it was taken, or spelt out.
    EXPECT_EQ(Lock(fd, F_UNLCK, 10, INT64_MAX - 10), 0);
    // 10 + (INT64_MAX - 10) = INT64_MAX, the same end as the to-end hold, so the release matched
    // it.
    EXPECT_EQ(SeenByOtherProcess(fd, 10, kToEnd), F_UNLCK);
}

TEST_F(FileRegistryTest, AReleaseKeepsWhatAnotherDescriptorHolds) {
    const int outer = Open();
    const int inner = Open();
    ASSERT_EQ(Lock(outer, F_RDLCK, 0, 100), 0);
    ASSERT_EQ(Lock(inner, F_RDLCK, 40, 20), 0);
    ASSERT_EQ(Lock(outer, F_UNLCK, 0, 100), 0);
    // Outer's release gave up [0,40) and [60,100) at the system level but kept inner's [40,60).
    EXPECT_EQ(SeenByOtherProcess(inner, 0, 40), F_UNLCK);
    EXPECT_EQ(SeenByOtherProcess(inner, 40, 20), F_RDLCK);
    EXPECT_EQ(SeenByOtherProcess(inner, 60, 40), F_UNLCK);
}

// Held ranges are ordered by their start: one that starts early and reaches
// far is not the neighbour of a request in its middle, but still conflicts.
TEST_F(FileRegistryTest, ARangeThatStartsEarlierAndReachesFurtherConflicts) {
    const int a = Open();
    const int b = Open();
    const int c = Open();
    ASSERT_EQ(Lock(a, F_RDLCK, 0, 1000), 0);
    ASSERT_EQ(Lock(b, F_RDLCK, 10, 5), 0);
    // [100,110) lies past b's [10,15), the nearest earlier start, but inside a's [0,1000), so the
    // conflict check must reach back beyond b.
    EXPECT_EQ(Lock(c, F_WRLCK, 100, 10), EAGAIN);
    // [1000,1010) starts where a's range ends and does not overlap it.
    EXPECT_EQ(Lock(c, F_WRLCK, 1000, 10), 0);
}

// The same blind spot in the release: the part of the released range that an
// earlier, longer range covers must stay locked for the system.
TEST_F(FileRegistryTest, AReleaseKeepsWhatAnEarlierLongerRangeCovers) {
    const int a = Open();
    const int b = Open();
    const int c = Open();
    ASSERT_EQ(Lock(a, F_RDLCK, 0, 1000), 0);
    ASSERT_EQ(Lock(b, F_RDLCK, 10, 5), 0);
    ASSERT_EQ(Lock(c, F_RDLCK, 100, 10), 0);
    ASSERT_EQ(Lock(c, F_UNLCK, 100, 10), 0);
    // c's release of [100,110) leaves it locked for the system, as a's [0,1000) still covers it.
    EXPECT_EQ(SeenByOtherProcess(a, 100, 10), F_RDLCK);
    ASSERT_EQ(Lock(b, F_UNLCK, 10, 5), 0);
    // The same holds for b's [10,15).
    EXPECT_EQ(SeenByOtherProcess(a, 10, 5), F_RDLCK);
    ASSERT_EQ(Lock(a, F_UNLCK, 0, 1000), 0);
    EXPECT_EQ(SeenByOtherProcess(a, 0, kToEnd), F_UNLCK);
}

TEST_F(FileRegistryTest, AClosedDescriptorIsParkedAndHandedOutAgainAtOffsetZero) {
    const int first = Open();
    const int second = Open();
    ASSERT_EQ(Lock(first, F_RDLCK, 0, 10), 0);
    ASSERT_EQ(Lock(second, F_RDLCK, 0, 10), 0);
    // The offset is moved before the close so that reuse can show it reset to 0.
    ASSERT_EQ(lseek(first, 7, SEEK_SET), 7);
    Close(first);
    // Parked rather than closed, because second still holds a range.
    EXPECT_TRUE(IsOpen(first));
    EXPECT_EQ(Inspect(second).parked_descriptors, 1u);
    EXPECT_EQ(SeenByOtherProcess(second, 0, 10), F_RDLCK);

    // The parked descriptor was opened O_RDWR, so an O_RDONLY open gets a new one and the parked
    // count stays 1.
    const int reader = Open(O_RDONLY);  // another access mode: a new descriptor
    EXPECT_NE(reader, first);
    EXPECT_EQ(Inspect(second).parked_descriptors, 1u);
    const int again = Open(O_RDWR);
    // A matching open takes the parked descriptor back, at offset 0, and it leaves the parked
    // list.
    EXPECT_EQ(again, first);
    EXPECT_EQ(lseek(again, 0, SEEK_CUR), 0);
    EXPECT_EQ(Inspect(second).parked_descriptors, 0u);
    EXPECT_EQ(Lock(again, F_WRLCK, 20, 10), 0) << "the descriptor works as a new one";
}

TEST_F(FileRegistryTest, TheLastHolderClosesEveryParkedDescriptor) {
    const int first = Open();
    const int second = Open();
    const int idle = Open(O_RDONLY);
    ASSERT_EQ(Lock(first, F_RDLCK, 0, 10), 0);
    ASSERT_EQ(Lock(second, F_RDLCK, 20, 10), 0);
    Close(first);
    ASSERT_TRUE(IsOpen(first));
    Close(second);
    // Closing second, the last holder, closes both it and the parked first. idle holds no range
    // and stays open.
    EXPECT_FALSE(IsOpen(first));
    EXPECT_FALSE(IsOpen(second));
    EXPECT_EQ(Inspect(idle).parked_descriptors, 0u);
    EXPECT_EQ(Inspect(idle).held_ranges, 0u);
    EXPECT_TRUE(IsOpen(idle));
}

// Every descriptor is closed exactly once along park, reuse, close and the
// end of the file object (the close guard aborts the process on a second
// close), and none is left behind.
TEST_F(FileRegistryTest, ParkReuseCloseAndDestructionCloseEachDescriptorOnce) {
    // The count is compared after three rounds, so a descriptor leaked or closed twice in any
    // round shows up.
    const std::size_t before = RegistryTesting::OpenDescriptorCount();
    for (int round = 0; round < 3; ++round) {
        const int a = Open();
        const int b = Open();
        const int r = Open(O_RDONLY);
        ASSERT_EQ(Lock(a, F_RDLCK, 0, 10), 0);
        ASSERT_EQ(Lock(b, F_WRLCK, 20, 10), 0);
        ASSERT_EQ(Lock(r, F_RDLCK, 40, 10), 0);
        Close(a);
        const int a2 = Open();
        EXPECT_EQ(a2, a);
        ASSERT_EQ(Lock(a2, F_RDLCK, 0, 10), 0);
        Close(a2);
        Close(r);
        // a2 and r are both parked, because b still holds [20,30).
        EXPECT_EQ(Inspect(b).parked_descriptors, 2u);
        const int r2 = Open(O_RDONLY);
        EXPECT_EQ(r2, r);
        Close(b);  // the last range goes: the parked descriptor with it
        EXPECT_FALSE(IsOpen(a));
        EXPECT_FALSE(IsOpen(b));
        // r2 is the reused r and holds no range, so closing b leaves it open.
        EXPECT_TRUE(IsOpen(r2));
        Close(r2);  // the last descriptor: the file object goes
        EXPECT_FALSE(IsOpen(r2));
    }
    EXPECT_EQ(RegistryTesting::OpenDescriptorCount(), before);
}

// A parked descriptor comes back with the flags of the open that gets it,
// not with those its last user left on it.
TEST_F(FileRegistryTest, AReusedDescriptorTakesTheFlagsOfTheNewOpen) {
    const int keeper = Open();
    ASSERT_EQ(Lock(keeper, F_RDLCK, 1000, 10), 0);  // keeps closed descriptors parked
    const int appending = Open();
    // O_APPEND is set after the open, only on the descriptor, before it is parked.
    ASSERT_EQ(fcntl(appending, F_SETFL, fcntl(appending, F_GETFL) | O_APPEND), 0);
    Close(appending);

    const int plain = Open(O_RDWR);
    ASSERT_EQ(plain, appending);
    // The reusing open cleared O_APPEND. Its write lands at offset 0, so the size stays 4096 and
    // keeper reads 'X' as the first byte.
    EXPECT_EQ(fcntl(plain, F_GETFL) & O_APPEND, 0);
    ASSERT_EQ(write(plain, "X", 1), 1);
    EXPECT_EQ(FileSize(path_), 4096);
    char first = 0;
    ASSERT_EQ(pread(keeper, &first, 1, 0), 1);
    EXPECT_EQ(first, 'X');
    Close(plain);

    const int wants_append = Open(O_RDWR | O_APPEND | O_CLOEXEC);
    ASSERT_EQ(wants_append, plain);
    // Both the status flag O_APPEND and the descriptor flag FD_CLOEXEC are applied on reuse, and
    // both are cleared again on the next plain open.
    EXPECT_NE(fcntl(wants_append, F_GETFL) & O_APPEND, 0);
    EXPECT_NE(fcntl(wants_append, F_GETFD) & FD_CLOEXEC, 0);
    Close(wants_append);
    const int again = Open(O_RDWR);
    ASSERT_EQ(again, plain);
    EXPECT_EQ(fcntl(again, F_GETFL) & O_APPEND, 0);
    EXPECT_EQ(fcntl(again, F_GETFD) & FD_CLOEXEC, 0);
}

// O_SYNC cannot be changed on an open descriptor: one that differs in it is
// left parked.
TEST_F(FileRegistryTest, ADescriptorThatDiffersInFlagsFixedAtOpenIsNotReused) {
    const int keeper = Open();
    ASSERT_EQ(Lock(keeper, F_RDLCK, 1000, 10), 0);
    const int plain = Open();
    Close(plain);
    const int synced = Open(O_RDWR | O_SYNC);
    // The parked descriptor lacks O_SYNC, so a new one is opened and the old one stays parked.
    EXPECT_NE(synced, plain);
    EXPECT_EQ(fcntl(synced, F_GETFL) & O_SYNC, O_SYNC);
    EXPECT_EQ(Inspect(keeper).parked_descriptors, 1u);
}

// A reused descriptor would skip the truncation that the open asks for.
TEST_F(FileRegistryTest, AnOpenThatTruncatesOpensAnew) {
    const int keeper = Open();
    ASSERT_EQ(Lock(keeper, F_RDLCK, 1000, 10), 0);
    const int parked = Open();
    Close(parked);
    const int truncating = Open(O_RDWR | O_TRUNC);
    EXPECT_NE(truncating, parked);
    // The truncation took place, so the new open ran the real open.
    EXPECT_EQ(FileSize(path_), 0);
    EXPECT_EQ(Inspect(keeper).parked_descriptors, 1u);
    EXPECT_EQ(SeenByOtherProcess(keeper, 1000, 10), F_RDLCK) << "the open took no lock away";
}

// An open relative to a directory descriptor joins the book of its file
// like any other: it conflicts with the other descriptors, and its close
// keeps their locks. The path given with it decides the lock kind.
TEST_F(FileRegistryTest, AnOpenInADirectoryDescriptorJoinsTheFile) {
    const int keeper = Open();
    ASSERT_EQ(Lock(keeper, F_WRLCK, 0, kToEnd), 0);
    // O_CLOEXEC on this directory descriptor is for the test only; it is closed with plain close.
    const int directory = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    // RegistryOpenAt takes the directory descriptor, the name within it, and the full path, which
    // the lock kind is chosen from.
    const int fd = RegistryOpenAt(directory, "data", path_.c_str(), O_WRONLY | O_NOFOLLOW, 0);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(Lock(fd, F_WRLCK, 0, 10), EAGAIN);
    Close(fd);
    // keeper's lock over the whole file survives this close.
    EXPECT_TRUE(IsOpen(fd)) << "parked, as keeper holds a range";
    EXPECT_EQ(SeenByOtherProcess(keeper, 0, kToEnd), F_WRLCK);

    errno = 0;
    const std::string missing = dir_.path() + "/missing";
    // A failed open returns -1 with errno from the system.
    EXPECT_EQ(RegistryOpenAt(directory, "missing", missing.c_str(), O_RDONLY, 0), -1);
    EXPECT_EQ(errno, ENOENT);

    internal::SetFileSystemTypeOverride(dir_.path().c_str(), kCifs);
    const int created = RegistryOpenAt(directory, "new", (dir_.path() + "/new").c_str(),
                                       O_RDWR | O_CREAT | O_EXCL, 0600);
    internal::SetFileSystemTypeOverride(nullptr, 0);
    close(directory);
    ASSERT_GE(created, 0) << std::strerror(errno);
    // Opened outside OpenPath, so it is added to open_ for the destructor to close.
    open_.push_back(created);
    // With kCifs, the temporary directory is not a mount directory, so only whole-file locks
    // apply.
    EXPECT_EQ(Inspect(created).kind, FileLockKind::kWholeFileLockOnly);
}

// A close drops every hold of the descriptor, also a range taken twice.
TEST_F(FileRegistryTest, ACloseDropsEveryHoldOfTheDescriptor) {
    const int twice = Open();
    const int other = Open();
    ASSERT_EQ(Lock(twice, F_RDLCK, 0, 10), 0);
    ASSERT_EQ(Lock(twice, F_RDLCK, 0, 10), 0);
    ASSERT_EQ(Lock(other, F_RDLCK, 50, 10), 0);
    Close(twice);
    ASSERT_TRUE(IsOpen(twice)) << "parked, as other holds a range";
    // Both holds of twice went with the close; the one left is other's [50,60).
    EXPECT_EQ(Inspect(other).held_ranges, 1u);
    EXPECT_EQ(SeenByOtherProcess(other, 0, 10), F_UNLCK);
    EXPECT_EQ(Lock(other, F_WRLCK, 0, 10), 0);
    // The parked descriptor comes back holding nothing.
    const int again = Open();
    ASSERT_EQ(again, twice);
    // The reused descriptor has no hold left to release.
    EXPECT_EQ(Lock(again, F_UNLCK, 0, 10), EINVAL);
}

TEST_F(FileRegistryTest, TheOverrideDecidesTheKindOfNewFilesOnly) {
    const int before = Open();
    internal::SetFileSystemTypeOverride(dir_.path().c_str(), kCifs);
    const int same_file = Open();
    const std::string other_path = dir_.MakeFile("other", 10);
    const int other_file = OpenPath(other_path, O_RDWR);
    internal::SetFileSystemTypeOverride(nullptr, 0);
    EXPECT_EQ(Inspect(before).kind, FileLockKind::kRecordLocks);
    // The file already had a book from the first open, so its kind stays record locks.
    EXPECT_EQ(Inspect(same_file).kind, FileLockKind::kRecordLocks) << "known before the override";
    EXPECT_EQ(Inspect(other_file).kind, FileLockKind::kWholeFileLockOnly);
}

// A file in a CIFS mount directory: record locks, but a release gives up the
// whole range at the system level, whoever else covers it.
TEST(FileRegistryKindTest, MountRecordLocksReleaseTheWholeRange) {
    // The name follows the pattern of mount directories that kCifs maps to kMountRecordLocks.
    TempDir mount("/tmp/.mnt_net_XXXXXX");
    const std::string path = mount.MakeFile("data", 100);
    internal::SetFileSystemTypeOverride(mount.path().c_str(), kCifs);
    const int outer = RegistryOpen(path.c_str(), O_RDWR, 0);
    const int inner = RegistryOpen(path.c_str(), O_RDWR, 0);
    internal::SetFileSystemTypeOverride(nullptr, 0);
    ASSERT_GE(outer, 0);
    ASSERT_GE(inner, 0);
    EXPECT_EQ(Inspect(outer).kind, FileLockKind::kMountRecordLocks);

    ASSERT_EQ(Lock(outer, F_RDLCK, 0, 100), 0);
    ASSERT_EQ(Lock(inner, F_RDLCK, 40, 20), 0);
    EXPECT_EQ(SeenByOtherProcess(outer, 0, 100), F_RDLCK);
    // inner's [90,110) meets outer's read lock over [0,100), and a write asks for exclusive use.
    EXPECT_EQ(Lock(inner, F_WRLCK, 90, 20), EAGAIN);
    ASSERT_EQ(Lock(outer, F_UNLCK, 0, 100), 0);
    // Outer's release dropped the system lock over all of [0,100), inner's [40,60) included.
    EXPECT_EQ(SeenByOtherProcess(outer, 0, 100), F_UNLCK);
    // The registry still refuses outer's write over inner's range, even with no system lock there.
    EXPECT_EQ(Lock(outer, F_WRLCK, 40, 20), EAGAIN) << "the registry still knows inner's range";
    EXPECT_EQ(Lock(outer, F_WRLCK, 60, 10), 0);
    // The write over [60,70) is a system record lock, which a read query from another process
    // meets.
    EXPECT_EQ(SeenByOtherProcess(outer, 60, 10, F_RDLCK), F_WRLCK);
    EXPECT_EQ(RegistryClose(inner), 0);
    EXPECT_EQ(RegistryClose(outer), 0);
}

// Elsewhere on CIFS only the whole file can be locked, with flock, which
// belongs to the descriptor's open file, so another open of the file sees it.
TEST(FileRegistryKindTest, WholeFileLocksOnlyUseFlock) {
    TempDir share;
    const std::string path = share.MakeFile("data", 100);
    internal::SetFileSystemTypeOverride(share.path().c_str(), kCifs);
    const int first = RegistryOpen(path.c_str(), O_RDWR, 0);
    const int second = RegistryOpen(path.c_str(), O_RDWR, 0);
    internal::SetFileSystemTypeOverride(nullptr, 0);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(Inspect(first).kind, FileLockKind::kWholeFileLockOnly);

    // Only the whole file, from 0 to the end, can be locked. Other ranges are refused and leave
    // nothing held.
    EXPECT_EQ(Lock(first, F_RDLCK, 0, 10), EOPNOTSUPP);
    EXPECT_EQ(Lock(first, F_WRLCK, 10, kToEnd), EOPNOTSUPP);
    EXPECT_EQ(Inspect(first).held_ranges, 0u);
    // Nothing is held, so the release is refused.
    EXPECT_EQ(Lock(first, F_UNLCK, 0, 10), EINVAL);

    const int probe = open(path.c_str(), O_RDONLY);
    ASSERT_GE(probe, 0);
    ASSERT_EQ(Lock(first, F_RDLCK, 0, kToEnd), 0);
    ASSERT_EQ(Lock(second, F_RDLCK, 0, kToEnd), 0);
    // Both shared locks are flock shares, so another open of the file can share but not take an
    // exclusive lock.
    EXPECT_EQ(flock(probe, LOCK_SH | LOCK_NB), 0);
    EXPECT_EQ(flock(probe, LOCK_UN), 0);
    EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(SeenByOtherProcess(first, 0, kToEnd), F_UNLCK) << "no record lock";
    ASSERT_EQ(Lock(first, F_UNLCK, 0, kToEnd), 0);
    EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), -1) << "second still holds its share";
    ASSERT_EQ(Lock(second, F_UNLCK, 0, kToEnd), 0);
    // With both shares gone, first's whole-file write is an exclusive flock, which second's share
    // request meets.
    EXPECT_EQ(Lock(first, F_WRLCK, 0, kToEnd), 0);
    EXPECT_EQ(Lock(second, F_RDLCK, 0, kToEnd), EAGAIN);
    EXPECT_EQ(flock(probe, LOCK_SH | LOCK_NB), -1);
    EXPECT_EQ(RegistryClose(first), 0);
    // Closing first released its exclusive flock, so the probe can take one.
    EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), 0) << "the close gave the lock up";
    close(probe);
    EXPECT_EQ(RegistryClose(second), 0);
}

}  // namespace
