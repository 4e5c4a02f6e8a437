// Runs with PEX_TRACE_LEVEL=info (set by CTest), so every trace is made.

#include "core/common/trace.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "core/common/error.h"
#include "core/common/text_conversion.h"
#include "tests/core/common/recording_trace_sink.h"

namespace Common {
namespace {

// Used as the file name of most error locations below, so traced lines start with
// "core/network/storage/common/task:<line>: ".
constexpr char kTaskSource[] = "core/network/storage/common/task";
// The limit is in bytes of UTF-8 before conversion to UTF-16, as the long-line cases count it.
constexpr std::size_t kLongestLine = 4095;

// Builds expected texts in UTF-8 and converts them, so they compare directly with the UTF-16 text
// the sink records.
std::u16string Widen(const std::string& text) {
    std::u16string wide;
    Utf8ToUtf16(wide, text.c_str());
    return wide;
}

// SetUp fails early when the process was started with another level, because the level is read
// once and cannot be changed later.
class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(GetTraceLevel(), kTraceInfo) << "run with PEX_TRACE_LEVEL=info";
    }
    // Receives the traces of each test while it exists. The sink tests below show that a sink made
    // later takes over, and that destroying it does not bring this one back.
    RecordingTraceSink sink_;
};

// The line carries the file and line number but not the function name given to MakeErrorLocation.
TEST_F(TraceTest, LineNamesTheSiteAndCarriesLevelAndCategory) {
    Trace(MakeErrorLocation(kTaskSource, "SafeExecute", 42), "x=%d", 5);
    const auto messages = sink_.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, u"core/network/storage/common/task:42: x=5");
    EXPECT_EQ(messages[0].level, kTraceInfo);
    EXPECT_EQ(messages[0].category, 0x203u);
    EXPECT_EQ(messages[0].reserved, 0u);
    EXPECT_EQ(messages[0].reserved2, 0u);
}

// The message bytes are UTF-8: the two-byte sequence must become one UTF-16 unit, and the
// four-byte sequence a surrogate pair.
TEST_F(TraceTest, LineIsDecodedFromUtf8) {
    Trace(MakeErrorLocation(kTaskSource, "SafeExecute", 1), "name='%s'", "\xC3\xA4\xF0\x9F\x98\x80");
    const auto messages = sink_.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, u"core/network/storage/common/task:1: name='\u00E4\xD83D\xDE00'");
}

// Worked lengths: "core/x:9: " is 10 bytes, leaving 4085 bytes of message in a 4095-byte line. A
// 4090-byte file name gives a 4094-byte prefix, so one byte of message fits. A two-byte character
// cut after its first byte decodes to U+FFFD.
TEST_F(TraceTest, LongLinesAreCutAt4095Bytes) {
    struct Case {
        const char* name;
        std::string file;
        std::string message;
        std::u16string expected;
    };
    // The prefix "<file>:9: " is the file and 4 bytes.
    const std::string file_4090(4090, 'f');  // prefix of 4094 bytes
    const std::string file_4091(4091, 'f');  // prefix of exactly 4095 bytes
    const std::string file_5000(5000, 'f');  // prefix alone overflows
    const Case kCases[] = {
        {"short message is whole", "core/x", "hello", u"core/x:9: hello"},
        {"5000-byte message", "core/x", std::string(5000, 'm'),
         Widen("core/x:9: " + std::string(kLongestLine - 10, 'm'))},
        {"line of exactly 4095 bytes is whole", "core/x", std::string(kLongestLine - 10, 'm'),
         Widen("core/x:9: " + std::string(kLongestLine - 10, 'm'))},
        {"one byte of message fits", file_4090, "xyz", Widen(file_4090 + ":9: x")},
        {"prefix fills the line: no message", file_4091, "xyz", Widen(file_4091 + ":9: ")},
        {"prefix alone is cut", file_5000, "xyz", Widen(file_5000.substr(0, kLongestLine))},
        {"a cut inside a UTF-8 sequence leaves U+FFFD", file_4090, "\xC3\xA4",
         Widen(file_4090 + ":9: ") + u"\xFFFD"},
    };
    // A fresh sink per case replaces sink_ and ends with each iteration, so each case sees only
    // its own line.
    for (const Case& c : kCases) {
        RecordingTraceSink sink;
        Trace(MakeErrorLocation(c.file.c_str(), "Long", 9), "%s", c.message.c_str());
        const auto messages = sink.Messages();
        ASSERT_EQ(messages.size(), 1u) << c.name;
        EXPECT_EQ(messages[0].text, c.expected) << c.name;
    }
}

// Five traces are made: the first, three after changing the variable, and one after unsetting it.
// All must use the level read at start-up.
TEST_F(TraceTest, LevelIsReadOnceAndEnvironmentChangesAreIgnored) {
    const ErrorLocation site = MakeErrorLocation(kTaskSource, "SafeExecute", 3);
    Trace(site, "first");
    for (const char* value : {"debug", "off", ""}) {
        ASSERT_EQ(::setenv("PEX_TRACE_LEVEL", value, 1), 0);
        EXPECT_EQ(GetTraceLevel(), kTraceInfo) << value;
        Trace(site, "after %s", value);
    }
    ::unsetenv("PEX_TRACE_LEVEL");
    Trace(site, "unset");
    // Puts the variable back as the process was started, so the environment matches what the run
    // was given.
    ASSERT_EQ(::setenv("PEX_TRACE_LEVEL", "info", 1), 0);

    const auto messages = sink_.Messages();
    ASSERT_EQ(messages.size(), 5u);
    for (const auto& message : messages) EXPECT_EQ(message.level, kTraceInfo);
}

// By the checks below, the arguments land in level, category and reserved2 in that order, and the
// text is passed without a file prefix.
TEST_F(TraceTest, TraceMessagePassesItsArgumentsAsGiven) {
    TraceMessage(1, 0, 7, u"from the HTTP trace");
    const auto messages = sink_.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].reserved, 0u);
    EXPECT_EQ(messages[0].level, 1u);
    EXPECT_EQ(messages[0].category, 0u);
    EXPECT_EQ(messages[0].reserved2, 7u);
    EXPECT_EQ(messages[0].text, u"from the HTTP trace");
}

// An error goes to the sink's error list with its whole record, and adds nothing to the message
// list.
TEST_F(TraceTest, TraceErrorPassesTheErrorItself) {
    const Error error(FileErrorCode::InvalidUsage, MakeErrorLocation("core/x", "Swap", 456));
    TraceError(kTraceDebug, error);
    const auto errors = sink_.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].reserved, 0u);
    EXPECT_EQ(errors[0].level, kTraceDebug);
    EXPECT_EQ(errors[0].error.Record(), error.Record());
    EXPECT_TRUE(sink_.Messages().empty());
}

// With the sink cleared, none of the three trace kinds reaches sink_, even though it still exists.
TEST_F(TraceTest, WithoutASinkNothingIsCalled) {
    SetTraceSink(nullptr);
    Trace(MakeErrorLocation(kTaskSource, "SafeExecute", 5), "dropped %d", 1);
    TraceMessage(2, 0x203, 0, u"dropped");
    TraceError(1, Error(FileErrorCode::InvalidUsage, MakeErrorLocation("core/x", "Swap", 456)));
    EXPECT_TRUE(sink_.Messages().empty());
    EXPECT_TRUE(sink_.Errors().empty());
}

// The inner sink takes over from sink_. After it is destroyed, the message goes to no sink, and
// sink_ stays empty.
TEST_F(TraceTest, ASinkReplacesTheOneBefore) {
    {
        RecordingTraceSink second;
        TraceMessage(2, 0, 0, u"to the second");
        EXPECT_EQ(second.Messages().size(), 1u);
    }
    TraceMessage(2, 0, 0, u"to nobody");
    EXPECT_TRUE(sink_.Messages().empty());
}

// Each thread writes lines of about 1 kB, under the 4095-byte limit, so no cut happens. A line
// that mixed two threads would fail the check on the thread digit, the letter or the length.
// kThreads stays under 10, so the digit is one character.
TEST_F(TraceTest, ThreadsTraceAtTheSameTimeWithoutMixingLines) {
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string filler(1000 + t, static_cast<char>('a' + t));
            for (int i = 0; i < kLinesEach; ++i) {
                Trace(MakeErrorLocation(kTaskSource, "SafeExecute", 10), "%d %s", t, filler.c_str());
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    const auto messages = sink_.Messages();
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(kThreads * kLinesEach));
    for (const auto& message : messages) {
        std::string text;
        Utf16ToUtf8(text, message.text.c_str());
        const std::string prefix = std::string(kTaskSource) + ":10: ";
        ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
        const int t = text[prefix.size()] - '0';
        ASSERT_TRUE(t >= 0 && t < kThreads) << text;
        EXPECT_EQ(text, prefix + std::to_string(t) + " " +
                            std::string(1000 + t, static_cast<char>('a' + t)));
    }
}

}  // namespace
}  // namespace Common
