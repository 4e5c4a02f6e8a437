// The close and fclose of this binary are the library's guards: the test
// objects are linked with the library's, so their calls bind to them. The
// mode is read when the binary is loaded, so each mode's behaviour is seen in
// a new process started with its KORVANE_SAFE_CLOSE.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/file/unix/safe_close_mode.h"
#include "tests/core/file/unix/child_process.h"

namespace SafeClose {
namespace {

using ZovTesting::EndChildCase;
using ZovTesting::EnvironmentSetting;
using ZovTesting::kChildCasePassed;
using ZovTesting::ProcessEnd;

// Names the deed for the child process; the child case skips when this is unset, which is how it
// tells an ordinary run from one started by the parent.
constexpr char kChildVariable[] = "ZOV_SAFE_CLOSE_CHILD";

// Tests that loop over these check rules that must hold whichever mode the binary was started
// with.
const Mode kAllModes[] = {Mode::kDefault, Mode::kBreak, Mode::kAbort, Mode::kIgnore};

// The cases show the rules: unset gives kDefault, and a value with "break" gives kBreak even
// alongside "abort" in either order. "abort" alone gives kAbort, and the other values tried, even
// the empty one, give kIgnore.
TEST(SafeCloseModeTest, ComesFromTheSetting) {
    const struct {
        const char* value;
        Mode mode;
    } cases[] = {
        {nullptr, Mode::kDefault},
        {"break", Mode::kBreak},
        {"on-break", Mode::kBreak},
        {"abort", Mode::kAbort},
        {"abort,break", Mode::kBreak},
        {"break,abort", Mode::kBreak},
        {"ignore", Mode::kIgnore},
        {"1", Mode::kIgnore},
        {"", Mode::kIgnore},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ModeFromSetting(c.value), c.mode) << (c.value ? c.value : "(unset)");
    }
}

// Only a descriptor that is not open is a bug; an interrupted close or one
// that reports a failed write-back goes to the caller in every mode.
TEST(SafeCloseModeTest, OtherCloseFailuresPassThroughInEveryMode) {
    for (Mode mode : kAllModes) {
        for (int error : {EINTR, EIO, ENOSPC}) {
            // errno is set as a failed close would leave it; CheckCloseResult gets only the result
            // and must hand back -1 with errno untouched.
            errno = error;
            EXPECT_EQ(CheckCloseResult(mode, -1), -1);
            EXPECT_EQ(errno, error) << "mode " << static_cast<int>(mode);
        }
    }
}

// A success is a success even when errno still says EBADF from before.
TEST(SafeCloseModeTest, SuccessIsReturnedWhateverErrnoSays) {
    for (Mode mode : kAllModes) {
        // A stale EBADF sits in errno before each success, yet every mode, abort and break
        // included, must still return 0, so errno can count only after a failed result.
        errno = EBADF;
        EXPECT_EQ(CheckCloseResult(mode, 0), 0);
        EXPECT_EQ(CheckFcloseResult(mode, 0), 0);
    }
}

TEST(SafeCloseModeTest, FailuresReturnWhereTheModeLetsThem) {
    // Only modes that let a failure return are called in-process; a bad descriptor under kDefault,
    // kAbort or kBreak ends the process, so those cases are left to the process cases below.
    errno = EBADF;
    EXPECT_EQ(CheckCloseResult(Mode::kIgnore, -1), -1);
    EXPECT_EQ(errno, EBADF);
    for (Mode mode : {Mode::kDefault, Mode::kIgnore}) {
        errno = ENOSPC;
        EXPECT_EQ(CheckFcloseResult(mode, EOF), EOF);
        EXPECT_EQ(errno, ENOSPC);
    }
}

TEST(SafeCloseTest, CloseClosesTheDescriptor) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    EXPECT_EQ(::close(ends[1]), 0);
    char byte;
    // Reading 0 bytes means end of file, which a pipe gives only once its writing end is closed,
    // so this shows the guarded close really closed ends[1].
    EXPECT_EQ(::read(ends[0], &byte, 1), 0) << "the writing end is still open";
    EXPECT_EQ(::close(ends[0]), 0);
}

TEST(SafeCloseTest, FcloseFlushesAndCloses) {
    ZovTesting::TemporaryDirectory directory;
    ASSERT_FALSE(directory.Path().empty());
    const std::string path = directory.Path() + "/stream";
    std::FILE* stream = std::fopen(path.c_str(), "w");
    ASSERT_NE(stream, nullptr);
    std::fputs("kept", stream);
    // The guard must still flush: "kept" sits in the stream's buffer until fclose writes it.
    EXPECT_EQ(std::fclose(stream), 0);

    stream = std::fopen(path.c_str(), "r");
    ASSERT_NE(stream, nullptr);
    // Zeroed so the four bytes read form a terminated string; fread asks for 8 and gets 4 at end
    // of file.
    char text[8] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text, stream), 4u);
    EXPECT_STREQ(text, "kept");
    EXPECT_EQ(std::fclose(stream), 0);
}

// The misuse a child performs and how its process must end; kReturnsFailure means the guard let
// the call fail back to its caller.
enum class Deed { kDoubleClose, kCloseNeverOpened, kFailedFclose };
enum class Outcome { kReturnsFailure, kAborts, kTraps };

struct GuardCase {
    const char* name;
    std::optional<std::string> setting;  // KORVANE_SAFE_CLOSE, unset when none
    Deed deed;
    Outcome outcome;
};

// Googletest calls this to print a parameter, so messages show the case name.
void PrintTo(const GuardCase& c, std::ostream* out) { *out << c.name; }

// The parent sends this string in the environment and the child compares against it, so both sides
// go through this function; "?" covers values outside the enumerators.
const char* DeedName(Deed deed) {
    switch (deed) {
        case Deed::kDoubleClose:
            return "double-close";
        case Deed::kCloseNeverOpened:
            return "close-never-opened";
        case Deed::kFailedFclose:
            return "failed-fclose";
    }
    return "?";
}

class SafeCloseModeProcessTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(SafeCloseModeProcessTest, ReactsAsTheSettingSays) {
    const GuardCase& c = GetParam();
    // A new process reads KORVANE_SAFE_CLOSE afresh; an empty optional leaves it unset there,
    // which is how the cases with no setting reach kDefault.
    const ProcessEnd end = ZovTesting::RunCaseInNewProcess(
        "SafeCloseChild.Deed", {{kChildVariable, std::string(DeedName(c.deed))},
                                {"KORVANE_SAFE_CLOSE", c.setting}});
    switch (c.outcome) {
        case Outcome::kReturnsFailure:
            EXPECT_TRUE(end.ExitedWith(kChildCasePassed)) << end.Describe();
            break;
        case Outcome::kAborts:
            EXPECT_TRUE(end.KilledBy(SIGABRT)) << end.Describe();
            break;
        case Outcome::kTraps:
            EXPECT_TRUE(end.KilledBy(SIGTRAP)) << end.Describe();
            break;
    }
}

// Unset aborts on bad descriptors but lets a failed fclose return, while "abort" and "break" stop
// on both; "abort+break" traps. Each instance is named after its case, so names must stay unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Settings, SafeCloseModeProcessTest,
    ::testing::Values(
        GuardCase{"UnsetDoubleCloseAborts", std::nullopt, Deed::kDoubleClose, Outcome::kAborts},
        GuardCase{"UnsetCloseOfUnopenedNumberAborts", std::nullopt, Deed::kCloseNeverOpened,
                  Outcome::kAborts},
        GuardCase{"UnsetFailedFcloseReturns", std::nullopt, Deed::kFailedFclose,
                  Outcome::kReturnsFailure},
        GuardCase{"OtherValueDoubleCloseReturns", std::string("ignore"), Deed::kDoubleClose,
                  Outcome::kReturnsFailure},
        GuardCase{"EmptyValueDoubleCloseReturns", std::string(""), Deed::kDoubleClose,
                  Outcome::kReturnsFailure},
        GuardCase{"OtherValueFailedFcloseReturns", std::string("1"), Deed::kFailedFclose,
                  Outcome::kReturnsFailure},
        GuardCase{"AbortDoubleCloseAborts", std::string("abort"), Deed::kDoubleClose,
                  Outcome::kAborts},
        GuardCase{"AbortFailedFcloseAborts", std::string("abort"), Deed::kFailedFclose,
                  Outcome::kAborts},
        GuardCase{"BreakDoubleCloseTraps", std::string("break"), Deed::kDoubleClose,
                  Outcome::kTraps},
        GuardCase{"BreakFailedFcloseTraps", std::string("break"), Deed::kFailedFclose,
                  Outcome::kTraps},
        GuardCase{"BothWordsTrap", std::string("abort+break"), Deed::kDoubleClose,
                  Outcome::kTraps}),
    [](const ::testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });

// The child: runs only in a process started by the case above. When the
// guard lets the deed return, the caller gets the C library's failure.
TEST(SafeCloseChild, Deed) {
    const char* deed = std::getenv(kChildVariable);
    if (deed == nullptr) GTEST_SKIP() << "runs in a process started by SafeCloseModeProcessTest";
    // Called before any deed, since the deed may end this process by a signal.
    ZovTesting::NoCoreFile();

    if (std::strcmp(deed, DeedName(Deed::kDoubleClose)) == 0) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::close(fd), 0);
        // Cleared so the EBADF checked below can only come from the second close; nothing is
        // opened between the two closes, so the number is still free.
        errno = 0;
        EXPECT_EQ(::close(fd), -1);
        EXPECT_EQ(errno, EBADF);
    } else if (std::strcmp(deed, DeedName(Deed::kCloseNeverOpened)) == 0) {
        errno = 0;
        // -1 is never a descriptor, so this close fails without any earlier open.
        EXPECT_EQ(::close(-1), -1);
        EXPECT_EQ(errno, EBADF);
    } else if (std::strcmp(deed, DeedName(Deed::kFailedFclose)) == 0) {
        // The stream buffers the byte; the final flush finds no space.
        std::FILE* stream = std::fopen("/dev/full", "w");
        ASSERT_NE(stream, nullptr);
        // fputc succeeds because the byte only enters the buffer; /dev/full refuses the write at
        // flush time with ENOSPC.
        ASSERT_NE(std::fputc('x', stream), EOF);
        errno = 0;
        EXPECT_EQ(std::fclose(stream), EOF);
        EXPECT_EQ(errno, ENOSPC);
    } else {
        FAIL() << "unknown deed " << deed;
    }
    // Reached only when the deed returned; the parent then expects an exit with kChildCasePassed.
    EndChildCase();
}

}  // namespace
}  // namespace SafeClose
