// Runs with PEX_TRACE_LEVEL=info, so that the guard's trace lines are made.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "core/common/error.h"
#include "core/common/trace.h"
#include "core/network/storage/common/task.h"
#include "tests/core/common/recording_trace_sink.h"

namespace Network {
namespace Storage {
namespace {

// The trace level is read once per process, so SetUp can only check that the run was started with
// info.
class SafeExecuteTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Common::GetTraceLevel(), Common::kTraceInfo) << "run with PEX_TRACE_LEVEL=info";
    }

    // Exactly one trace line is expected. If none came, an empty text is returned, so the
    // comparison fails instead of reading past the end.
    std::u16string OnlyLine() {
        const auto messages = sink_.Messages();
        EXPECT_EQ(messages.size(), 1u);
        return messages.empty() ? std::u16string() : messages.front().text;
    }

    Common::RecordingTraceSink sink_;  // installed while it lives
};

// A Common::Error is traced as Unexpected with its ErrorToString text and not rethrown. The
// expected line is widened character by character to UTF-16.
TEST_F(SafeExecuteTest, ErrorIsTracedAndSwallowed) {
    const Common::Error error(0x40011, Common::MakeErrorLocation("core/x", "Open", 12));
    SafeExecute([&error] { error.Throw(); });
    std::u16string expected = u"core/network/storage/common/task:368: Unexpected: '";
    for (char c : Common::ErrorToString(error)) expected.push_back(static_cast<char16_t>(c));
    expected += u"'";
    EXPECT_EQ(OnlyLine(), expected);
}

TEST_F(SafeExecuteTest, StandardExceptionIsTracedAndSwallowed) {
    SafeExecute([] { throw std::runtime_error("disk on fire"); });
    EXPECT_EQ(OnlyLine(),
              u"core/network/storage/common/task:373: Unexpected std::exception: 'disk on fire'");
}

// Calling an empty std::function throws std::bad_function_call, a std::exception. Only the prefix
// is compared because the what() text is the library's own.
TEST_F(SafeExecuteTest, EmptyTaskIsABadFunctionCall) {
    SafeExecute(std::function<void()>());
    const std::u16string line = OnlyLine();
    EXPECT_EQ(line.rfind(u"core/network/storage/common/task:373: Unexpected std::exception: '", 0),
              0u);
}

// A throw that is neither a Common::Error nor a std::exception is traced and then rethrown to the
// caller.
TEST_F(SafeExecuteTest, OtherExceptionsAreTracedAndRethrown) {
    EXPECT_THROW(SafeExecute([] { throw 42; }), int);
    EXPECT_EQ(OnlyLine(), u"core/network/storage/common/task:377: Unknown exception, rethrowing");
}

TEST_F(SafeExecuteTest, TaskThatEndsNormallyTracesNothing) {
    int ran = 0;
    SafeExecute([&ran] { ++ran; });
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(sink_.Messages().empty());
}

}  // namespace
}  // namespace Storage
}  // namespace Network
