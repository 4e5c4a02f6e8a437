// Local files: reading, writing, seeking, sticky errors, locks through the
// open-file registry, the tagged requests and the errno mapping.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/file/unix/posixsp.h"
#include "core/include/file/ioctl.h"
#include "tests/core/file/unix/posix_test_support.h"

// Extents compare and print in the namespace of their type.
inline bool operator==(const local_allocation_extent& a, const local_allocation_extent& b) {
    // Two extents are equal when both offset and length match, and EXPECT_EQ on vectors of extents
    // compares them element by element through this operator.
    return a.offset == b.offset && a.length == b.length;
}

// Lets gtest print a mismatched extent as {offset, length}, for example {1048576, 4096}, instead
// of as raw bytes.
inline std::ostream& operator<<(std::ostream& out, const local_allocation_extent& extent) {
    return out << "{" << extent.offset << ", " << extent.length << "}";
}

namespace {

using namespace PosixTesting;
using namespace Common::FileErrorCode;

// A single error location that every MakePosixError call here passes in; CarriesThePaths checks
// that its tag comes back in the built error's location.
constexpr Common::ErrorLocation kSite = Common::MakeErrorLocation("tests/posix_file", "Test", 1);

// Each test gets a fresh temporary directory and a local directory object over it. Members are
// destroyed in reverse order, so dir_ is closed before temp_ goes away.
class PosixFileTest : public ::testing::Test {
protected:
    // Opens the temporary directory through the local directory layer; the helpers and tests reach
    // their files through dir_.
    void SetUp() override { dir_ = LocalDir(temp_.path()); }

    // The file with the contents, opened for reading and writing.
    Owned<rio_file> Make(const std::string& name, const std::string& contents, bool lock_ranges = true) {
        // The contents go in through the support helper, outside the file layer, so only the open
        // below goes through the code under test.
        WriteFile(temp_.At(name), contents);
        // lock_ranges is passed to OpenIO. With true, the default, the open takes no whole-file
        // lock, so several handles can open the same file; RangeLocksConflictBetweenHandles
        // depends on that.
        Owned<rio_file> file(dir_->OpenIO(U16(name).c_str(), lock_ranges));
        // On failure the directory's stored code is printed in hex, and the null handle is still
        // returned so the caller's ASSERT_NE stops the test.
        EXPECT_NE(file, nullptr) << std::hex << CodeOf(*dir_);
        return file;
    }

    // Reads up to size bytes from the current position in one Read call and trims the string to
    // the count reported in done. The default of 1 << 16 = 65536 bytes is more than any file here
    // holds.
    std::string ReadAll(i_file& file, std::uint64_t size = 1 << 16) {
        std::string bytes(size, '\0');
        std::uint64_t done = 0;
        // Read's own result is not checked here. A failure shows as a short or empty string,
        // together with the stored error that callers check through CodeOf.
        file.Read(&bytes[0], size, &done);
        bytes.resize(done);
        return bytes;
    }

    TempDir temp_;
    Owned<rio_dir> dir_;
};

// Creates a file, writes to it, checks that position and size agree, then moves through it with
// each form of seek.
TEST_F(PosixFileTest, ReadsWritesAndSeeks) {
    Owned<rio_file> file(dir_->CreateIO(u"f", false, nullptr));
    ASSERT_NE(file, nullptr);
    std::uint64_t done = 0;
    file->Write("hello world", 11, &done);
    EXPECT_EQ(done, 11u);
    // After 11 bytes are written the position is 11. SeekRelative(0) reports the position without
    // moving it.
    EXPECT_EQ(file->SeekRelative(0), 11u);
    EXPECT_EQ(file->GetSize(), 11u);
    EXPECT_EQ(file->SeekRelative(0), 11u) << "GetSize leaves the position alone";
    EXPECT_EQ(file->Rewind(), 0u);
    EXPECT_EQ(ReadAll(*file, 5), "hello");
    // A short read at the end is no error.
    EXPECT_EQ(ReadAll(*file), " world");
    EXPECT_EQ(CodeOf(*file), 0u);
    // SeekEnd(-5) on the 11-byte file lands at 11 - 5 = 6, where "world" starts.
    EXPECT_EQ(file->SeekEnd(-5), 6u);
    EXPECT_EQ(ReadAll(*file, 5), "world");
    // Seeking beyond the end succeeds and answers the new position. The file does not grow, as the
    // final ReadFile shows.
    EXPECT_EQ(file->Seek(100), 100u) << "beyond the end";
    // From 100, a relative move of -90 lands at 10.
    EXPECT_EQ(file->SeekRelative(-90), 10u);
    EXPECT_EQ(CodeOf(*file), 0u);
    file->Flush();
    EXPECT_EQ(CodeOf(*file), 0u);
    // Still 11 bytes: neither the seek to 100 nor Flush extended the file on disk.
    EXPECT_EQ(ReadFile(temp_.At("f")), "hello world");
}

TEST_F(PosixFileTest, FailedSeekAnswersZeroAndSeeksStillWork) {
    Owned<rio_file> file = Make("f", "abcdef");
    ASSERT_NE(file, nullptr);
    // A failed seek answers 0, which is also a valid position. Only the stored SeekFailed, whose
    // cause carries EINVAL, tells the two apart.
    EXPECT_EQ(file->Seek(-1), 0u);
    EXPECT_EQ(CodeOf(*file), SeekFailed);
    EXPECT_EQ(ErrnoOf(file->last_error()), EINVAL);
    // The location names the file layer's source, not this test, so the error points at the call
    // that failed inside the layer.
    EXPECT_STREQ(file->last_error().Location().file, "core/file/unix/posixsp");
    // Seeks do not look at the stored error.
    EXPECT_EQ(file->Seek(3), 3u);
    // Success does not clear the stored error: SeekFailed is still there after two good seeks.
    EXPECT_EQ(file->SeekEnd(0), 6u);
    EXPECT_EQ(CodeOf(*file), SeekFailed);
}

TEST_F(PosixFileTest, TruncateShortensAndExtends) {
    Owned<rio_file> file = Make("f", "abcdef");
    ASSERT_NE(file, nullptr);
    // Shortening to 2 drops "cdef". Extending to 5 adds three bytes that read as zeros.
    file->Truncate(2);
    EXPECT_EQ(file->GetSize(), 2u);
    file->Truncate(5);
    EXPECT_EQ(CodeOf(*file), 0u);
    // The explicit length 5 is needed because the literal holds NUL bytes, which would end a plain
    // C string at "ab".
    EXPECT_EQ(ReadFile(temp_.At("f")), std::string("ab\0\0\0", 5));
}

TEST_F(PosixFileTest, StickyErrorStopsEveryCheckedOperation) {
    WriteFile(temp_.At("f"), "abc");
    // OpenO gives a write-only descriptor, so the read below fails with EBADF.
    Owned<ro_file> file(dir_->OpenO(u"f", true));
    ASSERT_NE(file, nullptr);
    // Reading needs the i_file side of the same object; the cast checks that the write-only handle
    // also offers it.
    auto* input = dynamic_cast<i_file*>(file.get());
    ASSERT_NE(input, nullptr);
    char buffer[8];
    // done starts at 99 so the check can see that a failed Read resets it to 0.
    std::uint64_t done = 99;
    input->Read(buffer, sizeof(buffer), &done);  // write-only descriptor
    EXPECT_EQ(done, 0u);
    ASSERT_EQ(CodeOf(*file), ReadFailed);
    EXPECT_EQ(ErrnoOf(file->last_error()), EBADF);
    // The line in the first error's location identifies the call that stored it. Later calls are
    // compared against it to show that nothing replaced it.
    const std::uint32_t read_line = file->last_error().Location().line;

    // With ReadFailed stored, each of these calls, the append request included, must leave the
    // file untouched: it still holds "abc", and the location still points at Read.
    file->Write("xyz", 3, &done);
    EXPECT_EQ(done, 0u);
    file->Truncate(0);
    file->Flush();
    file->Lock(0, 1, false);
    file->Unlock(0, 1);
    ioctl_request append{kIoctlSetAppendMode};
    file->IOCTL(&append);
    EXPECT_EQ(file->last_error().Location().line, read_line) << "the first error stays";
    EXPECT_EQ(ReadFile(temp_.At("f")), "abc");

    // TakeError clears the stored error, and afterwards the same handle writes normally.
    Common::Error::TakeError(file->last_error());
    // Seek runs whatever the stored error, and writing at offset 0 overwrites all three bytes.
    file->Seek(0);
    file->Write("xyz", 3, &done);
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(ReadFile(temp_.At("f")), "xyz");
}

TEST_F(PosixFileTest, WriteToReadOnlyFileFails) {
    WriteFile(temp_.At("f"), "abc");
    // A read-only open. The write through its o_file side must fail with WriteFailed and reset
    // done from 7 to 0.
    Owned<i_file> file(dir_->OpenI(u"f", false));
    ASSERT_NE(file, nullptr);
    auto* output = dynamic_cast<o_file*>(file.get());
    ASSERT_NE(output, nullptr);
    std::uint64_t done = 7;
    output->Write("x", 1, &done);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(CodeOf(*file), WriteFailed);
}

TEST_F(PosixFileTest, PositionalReaderKeepsThePositionAndIgnoresTheStoredError) {
    Owned<rio_file> file = Make("f", "hello world");
    ASSERT_NE(file, nullptr);
    // IOCTL fills the record. tag selects the request kind, and reader receives a pread_file
    // pointer into the same object as file, so it must not be used after file is destroyed.
    local_pread_request request{};
    request.tag = kIoctlPositionalReader;
    file->IOCTL(&request);
    ASSERT_NE(request.reader, nullptr);
    EXPECT_EQ(request.reader, dynamic_cast<pread_file*>(file.get()));

    file->Seek(2);
    // The failed seek leaves the position at 2, which the SeekRelative check after the Pread
    // confirms.
    file->Seek(-1);  // stores an error
    ASSERT_NE(CodeOf(*file), 0u);
    char buffer[16] = {};
    std::uint64_t done = 0;
    // Pread(buffer, offset 6, length 5) reads bytes 6 to 10 of "hello world", which are "world".
    // It returns its error instead of storing it, and it runs even though SeekFailed is stored.
    Common::Error error = request.reader->Pread(buffer, 6, 5, &done);
    EXPECT_TRUE(error.Succeeded());
    EXPECT_EQ(std::string(buffer, done), "world");
    EXPECT_EQ(file->SeekRelative(0), 2u);
    // Offset 9 with length 10 on an 11-byte file gives 11 - 9 = 2 bytes.
    error = request.reader->Pread(buffer, 9, 10, &done);
    EXPECT_EQ(std::string(buffer, done), "ld") << "short at the end";
    // An offset past the end is a success with done = 0.
    error = request.reader->Pread(buffer, 50, 10, &done);
    EXPECT_TRUE(error.Succeeded());
    EXPECT_EQ(done, 0u);
}

TEST_F(PosixFileTest, PositionalReadFailureIsAnsweredNotStored) {
    WriteFile(temp_.At("f"), "abc");
    Owned<ro_file> file(dir_->OpenO(u"f", true));
    ASSERT_NE(file, nullptr);
    local_pread_request request{};
    request.tag = kIoctlPositionalReader;
    file->IOCTL(&request);
    ASSERT_NE(request.reader, nullptr);
    char buffer[4];
    std::uint64_t done = 0;
    // On the write-only descriptor Pread reports ReadFailed with EBADF in the returned error, and
    // the handle's stored code stays 0.
    const Common::Error error = request.reader->Pread(buffer, 0, 3, &done);
    EXPECT_EQ(error.Code(), ReadFailed);
    EXPECT_EQ(ErrnoOf(error), EBADF);
    EXPECT_EQ(CodeOf(*file), 0u);
}

// A write past the file-size limit ends short and quietly: the open made
// SIGXFSZ harmless, so the write gets EFBIG instead of killing the process.
TEST_F(PosixFileTest, WritePastFileSizeLimitEndsShortWithoutError) {
    // The child builds its own directory object from this path.
    const std::string directory = temp_.path();
    // RunInChild keeps the setrlimit call out of the test process. Each failing step returns its
    // own code from 10 to 14, so the parent's message can name the step.
    const int outcome = RunInChild([&directory]() {
        // Soft and hard limits are both 1000 bytes.
        rlimit limit{1000, 1000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        Owned<rio_dir> dir = LocalDir(directory);
        Owned<rio_file> file(dir->CreateIO(u"big", false, nullptr));
        if (file == nullptr) return 11;
        std::vector<char> bytes(4096, 'x');
        std::uint64_t done = 0;
        file->Write(bytes.data(), bytes.size(), &done);
        // Writing 4096 bytes against a 1000-byte limit must stop after exactly 1000, with no
        // stored error.
        if (done != 1000) return 12;
        if (file->failed()) return 13;
        // A further write at offset 1000 writes nothing and still stores no error.
        file->Write(bytes.data(), 10, &done);
        if (done != 0 || file->failed()) return 14;
        return 0;
    });
    EXPECT_EQ(outcome, 0) << "10+: step that failed; 1000+: killed by that signal";
    // The parent confirms through stat that exactly 1000 bytes reached the disk.
    EXPECT_EQ(StatOf(temp_.At("big")).st_size, 1000);
}

TEST_F(PosixFileTest, WriteToFullDeviceEndsShortWithoutError) {
    // Every write to /dev/full fails with ENOSPC. The test expects done 0 and no stored error, so
    // the full device reads as a short write.
    if (!Exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
    Owned<rio_dir> devices = LocalDir("/dev");
    Owned<ro_file> file(devices->OpenO(u"full", true));
    ASSERT_NE(file, nullptr) << std::hex << CodeOf(*devices);
    std::uint64_t done = 5;
    file->Write("abc", 3, &done);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(CodeOf(*file), 0u) << "ENOSPC is a short write, not an error";
}

// ---- locks

TEST_F(PosixFileTest, WithoutRangeLockingRangeCallsDoNothing) {
    WriteFile(temp_.At("f"), "abc");
    // false means a whole-file lock is taken at open and the range calls below do nothing. Even
    // Unlock of a range that was never locked stores no error.
    Owned<rio_file> file(dir_->OpenIO(u"f", false));
    ASSERT_NE(file, nullptr);
    file->LockShared(0, 10, false);
    file->Lock(0, 10, false);
    file->Unlock(0, 0);
    EXPECT_EQ(CodeOf(*file), 0u);
    // The whole-file lock of the open is still held.
    Owned<rio_file> other(dir_->OpenIO(u"f", false));
    // The refusal comes back as AccessDenied, not LockFailed. The open wraps the lock failure, as
    // the next test shows through Cause().
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(CodeOf(*dir_), AccessDenied);
}

TEST_F(PosixFileTest, WholeFileLockAtOpenRefusesConflictingOpens) {
    WriteFile(temp_.At("f"), "abc");
    Owned<rio_file> writer(dir_->OpenIO(u"f", false));
    ASSERT_NE(writer, nullptr);

    // Even a read-only open conflicts with the lock that the read-write open holds.
    Owned<i_file> reader(dir_->OpenI(u"f", false));
    EXPECT_EQ(reader, nullptr);
    EXPECT_EQ(CodeOf(*dir_), AccessDenied);
    // The outer error belongs to Open, and its cause carries LockFailed with the system's EAGAIN.
    EXPECT_STREQ(dir_->last_error().Location().function, "Open");
    EXPECT_EQ(dir_->last_error().Cause().Code(), LockFailed);
    EXPECT_EQ(ErrnoOf(dir_->last_error()), EAGAIN);

    // Range locking takes nothing at open, but its ranges conflict.
    Owned<rio_file> ranged(dir_->OpenIO(u"f", true));
    ASSERT_NE(ranged, nullptr);
    EXPECT_EQ(CodeOf(*dir_), 0u);
    // An exclusive range on a file whose whole-file lock another handle holds fails at once,
    // because wait is false.
    ranged->Lock(0, 1, false);
    EXPECT_EQ(CodeOf(*ranged), LockFailed);
    ranged.reset();

    // With ranged and then writer released, no lock remains, so both read-only opens below succeed
    // side by side.
    writer.reset();
    Owned<i_file> first(dir_->OpenI(u"f", false));
    Owned<i_file> second(dir_->OpenI(u"f", false));
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr) << "readers share the file";
}

TEST_F(PosixFileTest, RangeLocksConflictBetweenHandles) {
    Owned<rio_file> a = Make("f", "0123456789abcdefghijklmnopqrstuvwxyz");
    Owned<rio_file> b(dir_->OpenIO(u"f", true));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // a holds (0, 10). b asks for (5, 10), which overlaps a's range and is refused with EAGAIN.
    a->Lock(0, 10, false);
    ASSERT_EQ(CodeOf(*a), 0u);
    b->Lock(5, 10, false);
    EXPECT_EQ(CodeOf(*b), LockFailed);
    EXPECT_EQ(ErrnoOf(b->last_error()), EAGAIN);
    // b's error is cleared so that its next calls run, because stored errors are sticky.
    Common::Error::TakeError(b->last_error());

    // Shared locks on the same range from both handles do not conflict.
    b->LockShared(20, 5, false);
    a->LockShared(20, 5, false);
    EXPECT_EQ(CodeOf(*a), 0u);
    EXPECT_EQ(CodeOf(*b), 0u) << "shared ranges share";

    // (1, 2) lies within a's (0, 10), yet unlocking it is refused with EINVAL, so an unlock must
    // name a range as it was locked.
    a->Unlock(1, 2);  // not a range that a holds
    EXPECT_EQ(CodeOf(*a), LockFailed);
    EXPECT_EQ(ErrnoOf(a->last_error()), EINVAL);
    Common::Error::TakeError(a->last_error());

    a->Unlock(0, 10);
    EXPECT_EQ(CodeOf(*a), 0u);
    // Once a releases (0, 10), the request that b was refused earlier is granted.
    b->Lock(5, 10, false);
    EXPECT_EQ(CodeOf(*b), 0u);
}

TEST_F(PosixFileTest, WaitingLockIsGrantedWhenTheHolderUnlocks) {
    Owned<rio_file> a = Make("f", "0123456789");
    Owned<rio_file> b(dir_->OpenIO(u"f", true));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->Lock(0, 10, false);
    ASSERT_EQ(CodeOf(*a), 0u);

    // The waiter reports b's code through a promise, so the main thread can time when the lock is
    // granted.
    std::promise<Common::ErrorCode> granted;
    std::future<Common::ErrorCode> outcome = granted.get_future();
    std::thread waiter([&] {
        // With wait true, Lock blocks inside the call until the range is free.
        b->Lock(0, 10, true);
        granted.set_value(CodeOf(*b));
    });
    // No value after 200 ms is taken as showing that b is still blocked.
    EXPECT_EQ(outcome.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "the waiting lock must not be granted while a holds the range";
    a->Unlock(0, 10);
    // Twenty seconds bounds how long the main thread waits for the grant before it reports
    // failure.
    const bool ended = outcome.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(ended);
    waiter.join();
    // get() is called only once a value is ready; on a future without one it would block.
    if (ended) {
        EXPECT_EQ(outcome.get(), 0u);
    }
}

// The lock taken at open is the system's, so another process sees it too.
TEST_F(PosixFileTest, WholeFileLockReachesOtherProcesses) {
    WriteFile(temp_.At("f"), "abc");
    // ready carries the child's open result to the parent. release holds the child, and so its
    // lock, until the parent is done probing.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const std::string directory = temp_.path();
    const pid_t child = ::fork();
    // Child: open with the whole-file lock, report 'y' or 'n', then block on release. _exit leaves
    // without running the inherited gtest state's exit handlers.
    if (child == 0) {
        Owned<rio_dir> dir = LocalDir(directory);
        Owned<rio_file> holder(dir->OpenIO(u"f", false));
        const char state = holder != nullptr ? 'y' : 'n';
        if (::write(ready[1], &state, 1) != 1) ::_exit(2);
        char byte;
        // Ends when the parent writes or goes away.
        if (::read(release[0], &byte, 1) < 0) ::_exit(3);
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    // Waits up to 20 s for the child's answer, so a stuck child cannot hang the test.
    pollfd wait_ready{ready[0], POLLIN, 0};
    char state = 0;
    const bool answered = ::poll(&wait_ready, 1, 20000) == 1 && ::read(ready[0], &state, 1) == 1;
    EXPECT_TRUE(answered);
    EXPECT_EQ(state, 'y');
    // The parent probes only when the child really holds the lock; otherwise a refusal would prove
    // nothing.
    if (answered && state == 'y') {
        Owned<i_file> file(dir_->OpenI(u"f", false));
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(CodeOf(*dir_), AccessDenied);
        EXPECT_EQ(dir_->last_error().Cause().Code(), LockFailed);
    }
    const char go = 'g';
    // Writing 'g' releases the child, and its exit closes its descriptor, which drops the system
    // lock.
    EXPECT_EQ(::write(release[1], &go, 1), 1);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // All four pipe ends are closed once the child has been reaped.
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
    // With the other process gone, the file opens.
    Owned<i_file> file(dir_->OpenI(u"f", false));
    EXPECT_NE(file, nullptr);
}

// ---- tagged requests

TEST_F(PosixFileTest, AppendModeSendsWritesToTheEnd) {
    Owned<rio_file> file = Make("f", "abc");
    ASSERT_NE(file, nullptr);
    // In append mode the Seek(0) below does not decide where the write lands: "de" goes after
    // "abc".
    ioctl_request request{kIoctlSetAppendMode};
    file->IOCTL(&request);
    ASSERT_EQ(CodeOf(*file), 0u);
    file->Seek(0);
    std::uint64_t done = 0;
    file->Write("de", 2, &done);
    EXPECT_EQ(ReadFile(temp_.At("f")), "abcde");
}

TEST_F(PosixFileTest, UserIoctlAnswersInTheRecordOnly) {
    Owned<rio_file> file = Make("f", "abcdef");
    ASSERT_NE(file, nullptr);
    // FIONREAD reports the bytes left to read: in a 6-byte file at position 2 that is 6 - 2 = 4.
    file->Seek(2);
    int pending = -1;
    local_user_ioctl_request request{};
    request.tag = kIoctlUserIoctl;
    request.request = FIONREAD;
    request.argument = &pending;
    file->IOCTL(&request);
    EXPECT_EQ(request.result, 0);
    EXPECT_EQ(pending, 4) << "bytes after the position";

    // For a failing request, result -1 and ENOTTY go into the record, and the handle stores no
    // error.
    local_user_ioctl_request failing{};
    failing.tag = kIoctlUserIoctl;
    failing.request = 0x7ffe1234;
    file->IOCTL(&failing);
    EXPECT_EQ(failing.result, -1);
    EXPECT_EQ(failing.error_number, static_cast<std::uint32_t>(ENOTTY));
    EXPECT_EQ(CodeOf(*file), 0u);
}

TEST_F(PosixFileTest, SetTimesSetsAccessAndModification) {
    Owned<rio_file> file = Make("f", "abc");
    ASSERT_NE(file, nullptr);
    local_file_times_request request{};
    request.tag = kIoctlSetFileTimes;
    // Times are in milliseconds. 1234567890123 ms splits into 1234567890 s and 123 ms = 123000000
    // ns, and 1111111111987 ms into 1111111111 s and 987000000 ns. No check reads creation_ms
    // back.
    request.modification_ms = 1234567890123;
    request.creation_ms = 5;
    request.access_ms = 1111111111987;
    file->IOCTL(&request);
    ASSERT_EQ(CodeOf(*file), 0u);
    const struct stat status = StatOf(temp_.At("f"));
    EXPECT_EQ(status.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(status.st_mtim.tv_nsec, 123000000);
    EXPECT_EQ(status.st_atim.tv_sec, 1111111111);
    EXPECT_EQ(status.st_atim.tv_nsec, 987000000);
}

TEST_F(PosixFileTest, InodeFlagsReadAndWrite) {
    // Reads the flags, sets FS_NODUMP_FL on top of them, reads them back and restores the
    // original. File systems that refuse these requests make the test skip instead of fail.
    Owned<rio_file> file = Make("f", "abc");
    ASSERT_NE(file, nullptr);
    inode_flags_request get{};
    get.tag = kIoctlGetInodeFlags;
    get.flags = 0xdeadbeef;
    file->IOCTL(&get);
    if (CodeOf(*file) != 0) {
        const int error_number = ErrnoOf(file->last_error());
        if (error_number == ENOTTY || error_number == EOPNOTSUPP || error_number == EINVAL) {
            GTEST_SKIP() << "this file system has no inode flags: " << std::strerror(error_number);
        }
    }
    ASSERT_EQ(CodeOf(*file), 0u);
    const std::uint32_t original = get.flags;

    inode_flags_request set{};
    set.tag = kIoctlSetInodeFlags;
    set.flags = original | FS_NODUMP_FL;
    file->IOCTL(&set);
    if (CodeOf(*file) != 0) {
        const int error_number = ErrnoOf(file->last_error());
        if (error_number == EOPNOTSUPP || error_number == EPERM || error_number == ENOTTY) {
            GTEST_SKIP() << "this file system refuses the no-dump flag: " << std::strerror(error_number);
        }
    }
    ASSERT_EQ(CodeOf(*file), 0u);
    // Cleared before the second get, so a set bit can only come from that call.
    get.flags = 0;
    file->IOCTL(&get);
    EXPECT_NE(get.flags & FS_NODUMP_FL, 0u);
    // The original flags are put back so the file is left as it was found.
    set.flags = original;
    file->IOCTL(&set);
    EXPECT_EQ(CodeOf(*file), 0u);
}

TEST_F(PosixFileTest, InodeFlagsFailureIsAWriteError) {
    Owned<rio_dir> devices = LocalDir("/dev");
    // /dev/null does not answer the inode-flags request. The test expects the failure to be stored
    // as WriteFailed, even for a get, with a non-zero errno.
    Owned<i_file> file(devices->OpenI(u"null", true));
    ASSERT_NE(file, nullptr);
    inode_flags_request get{};
    get.tag = kIoctlGetInodeFlags;
    file->IOCTL(&get);
    EXPECT_EQ(CodeOf(*file), WriteFailed);
    EXPECT_NE(ErrnoOf(file->last_error()), 0);
}

// A file with data in [0, 4096) and [1 MiB, 1 MiB + 4096), a hole between.
class SparseFileTest : public PosixFileTest {
protected:
    // 1 << 20 = 1048576, the offset of the second block.
    static constexpr std::int64_t kFar = 1 << 20;

    void SetUp() override {
        PosixFileTest::SetUp();
        file_.reset(dir_->CreateIO(u"sparse", true, nullptr));
        ASSERT_NE(file_, nullptr);
        const std::string block(4096, 'd');
        std::uint64_t done = 0;
        file_->Write(block.data(), block.size(), &done);
        // Seeking to kFar and writing there leaves [4096, kFar) unwritten, so the file system may
        // keep it as a hole.
        file_->Seek(kFar);
        file_->Write(block.data(), block.size(), &done);
        file_->Flush();
        // Setup must end with no stored error; otherwise the sticky error would silence every
        // later request.
        ASSERT_EQ(CodeOf(*file_), 0u);
    }

    // Sends an allocation-map request for the range starting at offset with the given length,
    // copies the extents into a vector and frees the map. A null map gives an empty vector.
    std::vector<local_allocation_extent> Map(std::int64_t offset, std::int64_t length) {
        local_allocation_map_request request{};
        request.tag = kIoctlAllocationMap;
        request.offset = offset;
        request.length = length;
        file_->IOCTL(&request);
        std::vector<local_allocation_extent> extents;
        if (request.map == nullptr) return extents;
        const local_allocation_extent* first = AllocationMapExtents(request.map);
        extents.assign(first, first + AllocationMapCount(request.map));
        // The map belongs to the caller and is freed only after its extents are copied.
        FreeAllocationMap(request.map);
        return extents;
    }

    Owned<rio_file> file_;
};

using Extents = std::vector<local_allocation_extent>;

TEST_F(SparseFileTest, AllocationMapListsDataExtents) {
    // A position is set first so the last check can show that the map request restores it.
    file_->Seek(77);
    const std::uint64_t size = kFar + 4096;
    // The whole file gives two 4096-byte extents with the hole between them.
    EXPECT_EQ(Map(0, size), (Extents{{0, 4096}, {kFar, 4096}}));
    EXPECT_EQ(Map(8192, 4 * kFar), (Extents{{kFar, 4096}})) << "starting in a hole";
    // Extents are clipped to the range asked for: bytes 100 to 199 inside the first block give
    // {100, 100}.
    EXPECT_EQ(Map(100, 100), (Extents{{100, 100}})) << "inside one extent";
    // -50 + 4146 = 4096 is the end; the start is raised to 0, which gives {0, 4096}.
    EXPECT_EQ(Map(-50, 4146), (Extents{{0, 4096}})) << "a negative start counts from 0";
    EXPECT_EQ(Map(0, 0), Extents{}) << "no length, no extents";
    EXPECT_EQ(CodeOf(*file_), 0u);
    EXPECT_EQ(file_->SeekRelative(0), 77u) << "the position is restored";
}

TEST_F(SparseFileTest, AllocationMapOfAFileWithoutHoles) {
    // 10000 contiguous bytes give one extent, {0, 10000}. Here the raw map is read directly and
    // freed by hand.
    Owned<rio_file> file = Make("dense", std::string(10000, 'x'));
    ASSERT_NE(file, nullptr);
    local_allocation_map_request request{};
    request.tag = kIoctlAllocationMap;
    request.offset = 0;
    request.length = 10000;
    file->IOCTL(&request);
    ASSERT_NE(request.map, nullptr);
    ASSERT_EQ(AllocationMapCount(request.map), 1u);
    EXPECT_EQ(AllocationMapExtents(request.map)[0], (local_allocation_extent{0, 10000}));
    FreeAllocationMap(request.map);
}

// offset + length beyond the largest offset used to wrap around to a
// negative end, which gave an empty map (and undefined behaviour).
TEST_F(SparseFileTest, AllocationMapRangeReachingPastTheLargestOffset) {
    // From start 1 with length INT64_MAX, the end lies past every offset. The first extent is
    // clipped to start at 1, so 4096 - 1 = 4095 bytes.
    EXPECT_EQ(Map(1, std::numeric_limits<std::int64_t>::max()), (Extents{{1, 4095}, {kFar, 4096}}));
    EXPECT_EQ(CodeOf(*file_), 0u);
}

TEST_F(SparseFileTest, SectorOfThePosition) {
    local_sector_request request{};
    request.tag = kIoctlGetSecurity;
    // flag is preset to 9 and must come back as 0. Position 612 = 512 + 100 lies in the first
    // written block.
    request.flag = 9;
    file_->Seek(512 + 100);
    file_->IOCTL(&request);
    if (CodeOf(*file_) != 0) {
        GTEST_SKIP() << "no block map here (FIBMAP needs CAP_SYS_RAWIO and a block file system): "
                     << std::strerror(ErrnoOf(file_->last_error()));
    }
    // A mapped position gives a sector other than the all-ones value that marks a hole.
    EXPECT_NE(request.sector, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(request.flag, 0u);
    struct stat status = StatOf(temp_.At("sparse"));
    // With an st_blksize of 4096 that is 4096 / 512 = 8 sectors per block, so sectors_left must be
    // 7.
    const std::uint64_t sectors_per_block = static_cast<std::uint64_t>(status.st_blksize) / 512;
    EXPECT_EQ(request.sectors_left, sectors_per_block - 1);

    // kFar / 2 + 512 = 524800 lies in the hole, so sector comes back as all ones.
    file_->Seek(kFar / 2 + 512);
    file_->IOCTL(&request);
    ASSERT_EQ(CodeOf(*file_), 0u);
    EXPECT_EQ(request.sector, std::numeric_limits<std::uint64_t>::max()) << "a hole";
    EXPECT_EQ(request.sectors_left, sectors_per_block - 1);
}

TEST_F(PosixFileTest, UnknownRequestIsNotSupportedAndLeavesTheRecord) {
    Owned<rio_file> file = Make("f", "abc");
    ASSERT_NE(file, nullptr);
    // The request frame sits inside a larger struct with a trailing field. kIoctlWritePad must be
    // answered with NotSupported, and the field must keep its 42.
    struct {
        ioctl_request frame;
        std::uint64_t field;
    } request{{kIoctlWritePad}, 42};
    file->IOCTL(&request.frame);
    EXPECT_EQ(CodeOf(*file), NotSupported);
    EXPECT_EQ(request.field, 42u);
}

// ---- the errno mapping

struct Mapping {
    // One row: the errno set before the call, the code given to MakePosixError, and the code
    // expected back.
    int error_number;
    Common::ErrorCode given;
    Common::ErrorCode expected;
};

// Some errno values replace any given code; EEXIST, for example, gives AlreadyExists. Others
// depend on the given code: EACCES turns OpenFailed into AccessDenied but leaves LockFailed. EIO
// and EISDIR keep the code that was given.
TEST(MakePosixError, MapsErrnoToFileCodes) {
    const Mapping cases[] = {
        {EEXIST, CreateFailed, AlreadyExists},  {ENOSPC, WriteFailed, DiskFull},
        {EBUSY, DeleteFailed, DriveNotReady},   {ENODEV, OpenFailed, DriveNotReady},
        {ENOMEDIUM, OpenFailed, DriveNotReady}, {EPERM, OpenFailed, AccessDenied},
        {EACCES, OpenFailed, AccessDenied},     {ETXTBSY, OpenFailed, AccessDenied},
        {EACCES, LockFailed, LockFailed},       {EPERM, LockFailed, LockFailed},
        {EAGAIN, LockFailed, LockFailed},       {ENOENT, LockFailed, NotFound},
        {EOPNOTSUPP, ReadFailed, NotSupported}, {EROFS, WriteFailed, ReadOnly},
        {ENOMEM, ReadFailed, OutOfMemory},      {ENOENT, OpenFailed, NotFound},
        {EIO, ReadFailed, ReadFailed},          {EISDIR, DeleteFailed, DeleteFailed},
    };
    for (const Mapping& mapping : cases) {
        // MakePosixError reads errno itself, so each case sets it just before the call.
        errno = mapping.error_number;
        const Common::Error error = MakePosixError(mapping.given, u"given", nullptr, nullptr, kSite);
        EXPECT_EQ(error.Code(), mapping.expected) << std::strerror(mapping.error_number);
        EXPECT_EQ(ErrnoOf(error), mapping.error_number);
        EXPECT_EQ(errno, mapping.error_number) << "errno is left alone";
        // The given message is required to survive only when the code is kept.
        if (mapping.expected == mapping.given) {
            EXPECT_EQ(error.Message(), u"given");
        }
    }
}

TEST(MakePosixError, CarriesThePaths) {
    errno = EIO;
    // Two paths are stored as path1 and path2, one path as path, and no path adds no path field.
    // $module follows the path fields. The cause carries the generic Errno code, and the location
    // keeps kSite's tag.
    Common::Error two = MakePosixError(RenameFailed, u"m", "/a", "/b", kSite);
    EXPECT_STREQ(two.GetFieldNames(), "path1,path2,$module");
    EXPECT_STREQ(two.GetString("path1"), "/a");
    EXPECT_STREQ(two.GetString("path2"), "/b");
    EXPECT_EQ(two.Message(), u"m");
    Common::Error one = MakePosixError(DeleteFailed, u"m", "/a", nullptr, kSite);
    EXPECT_STREQ(one.GetFieldNames(), "path,$module");
    EXPECT_STREQ(one.GetString("path"), "/a");
    Common::Error none = MakePosixError(ReadFailed, u"m", nullptr, nullptr, kSite);
    EXPECT_EQ(none.GetString("path"), nullptr);
    EXPECT_EQ(none.Cause().Code(), Common::CommonErrorCode::Errno);
    EXPECT_EQ(none.Location().tag, kSite.tag);
}

}  // namespace
