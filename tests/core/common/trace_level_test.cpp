// PEX_TRACE_LEVEL is read once per process, so each case here runs in a
// process of its own that CTest starts with the matching environment; a case
// fails when started with any other.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>

#include "core/common/trace.h"
#include "tests/core/common/recording_trace_sink.h"

namespace Common {
namespace {

constexpr ErrorLocation kSite = MakeErrorLocation("core/common/trace_level_test", "Case", 7);

// value null: the variable must be unset.
void ExpectLevelFor(const char* value, std::uint32_t expected) {
    const char* actual = std::getenv("PEX_TRACE_LEVEL");
    if (value == nullptr) {
        ASSERT_EQ(actual, nullptr) << "run this case with PEX_TRACE_LEVEL unset";
    } else {
        ASSERT_NE(actual, nullptr) << "run this case with PEX_TRACE_LEVEL=" << value;
        ASSERT_STREQ(actual, value) << "run this case with PEX_TRACE_LEVEL=" << value;
    }

    RecordingTraceSink sink;
    EXPECT_EQ(GetTraceLevel(), expected);
    Trace(kSite, "n=%d", 1);
    const auto messages = sink.Messages();
    if (expected == kTraceOff) {
        EXPECT_TRUE(messages.empty());
    } else {
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].level, expected);
        EXPECT_EQ(messages[0].text, u"core/common/trace_level_test:7: n=1");
    }
}

TEST(TraceLevelFromEnvironment, LowerCaseDebugIsDebug) { ExpectLevelFor("debug", kTraceDebug); }
TEST(TraceLevelFromEnvironment, LowerCaseInfoIsInfo) { ExpectLevelFor("info", kTraceInfo); }
TEST(TraceLevelFromEnvironment, CapitalDebugIsOff) { ExpectLevelFor("Debug", kTraceOff); }
TEST(TraceLevelFromEnvironment, UnsetIsOff) { ExpectLevelFor(nullptr, kTraceOff); }

}  // namespace
}  // namespace Common
