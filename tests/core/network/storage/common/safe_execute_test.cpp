// Runs with PEX_TRACE_LEVEL=info, so that the guard's trace lines are made.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/trace.h"
#include "core/network/storage/common/task.h"

namespace Network {
namespace Storage {
namespace {

class RecordingSink : public Common::TraceSink {
public:
    void WriteMessage(std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t,
                      const char16_t* text) override {
        std::lock_guard<std::mutex> hold(mutex_);
        lines_.emplace_back(text);
    }
    void WriteError(std::uint64_t, std::uint32_t, const Common::Error&) override {}

    std::vector<std::u16string> Lines() {
        std::lock_guard<std::mutex> hold(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::u16string> lines_;
};

class SafeExecuteTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Common::GetTraceLevel(), Common::kTraceInfo) << "run with PEX_TRACE_LEVEL=info";
        Common::SetTraceSink(&sink_);
    }
    void TearDown() override { Common::SetTraceSink(nullptr); }

    std::u16string OnlyLine() {
        const std::vector<std::u16string> lines = sink_.Lines();
        EXPECT_EQ(lines.size(), 1u);
        return lines.empty() ? std::u16string() : lines.front();
    }

    RecordingSink sink_;
};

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

TEST_F(SafeExecuteTest, EmptyTaskIsABadFunctionCall) {
    SafeExecute(std::function<void()>());
    const std::u16string line = OnlyLine();
    EXPECT_EQ(line.rfind(u"core/network/storage/common/task:373: Unexpected std::exception: '", 0),
              0u);
}

TEST_F(SafeExecuteTest, OtherExceptionsAreTracedAndRethrown) {
    EXPECT_THROW(SafeExecute([] { throw 42; }), int);
    EXPECT_EQ(OnlyLine(), u"core/network/storage/common/task:377: Unknown exception, rethrowing");
}

TEST_F(SafeExecuteTest, TaskThatEndsNormallyTracesNothing) {
    int ran = 0;
    SafeExecute([&ran] { ++ran; });
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(sink_.Lines().empty());
}

}  // namespace
}  // namespace Storage
}  // namespace Network
