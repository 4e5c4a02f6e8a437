// The guard runs in the handlers of escaped exceptions, on threads with
// nobody above them to catch. This binary replaces the global allocation
// functions to count what the guard allocates and to make allocations fail;
// the trace level is read once per process, so CTest starts each case with
// its own PEX_TRACE_LEVEL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>

#include "core/common/error.h"
#include "core/common/trace.h"
#include "core/network/storage/common/task.h"
#include "tests/core/common/recording_trace_sink.h"
#include "tests/support/replaced_allocation.h"

namespace {

// Per thread, so that nothing else in the process is counted or failed.
thread_local bool t_counting = false;
thread_local std::size_t t_count = 0;
thread_local bool t_failing = false;

void* Allocate(std::size_t size) {
    if (t_counting) ++t_count;
    if (t_failing) throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

}  // namespace

void* ReplacedAllocate(std::size_t size) { return Allocate(size); }

namespace Network {
namespace Storage {
namespace {

// A location long enough that its text cannot live inside a short string.
const Common::Error& EscapingError() {
    static const Common::Error error(
        0x40011, Common::MakeErrorLocation("core/network/storage/common/rest/file", "Open", 12));
    return error;
}

TEST(SafeExecuteAllocationTest, WithTracingOffAnEscapedErrorAllocatesNothing) {
    ASSERT_EQ(std::getenv("PEX_TRACE_LEVEL"), nullptr) << "run with PEX_TRACE_LEVEL unset";
    ASSERT_EQ(Common::GetTraceLevel(), Common::kTraceOff);
    Common::RecordingTraceSink sink;
    const Common::Error& error = EscapingError();
    const std::function<void()> task = [&error] { error.Throw(); };

    t_count = 0;
    t_counting = true;
    SafeExecute(task);
    t_counting = false;

    EXPECT_EQ(t_count, 0u) << "the error's text was made for a line nobody writes";
    EXPECT_TRUE(sink.Messages().empty());
}

TEST(SafeExecuteAllocationTest, FailedAllocationWhileTracingStaysInTheGuard) {
    ASSERT_EQ(Common::GetTraceLevel(), Common::kTraceInfo) << "run with PEX_TRACE_LEVEL=info";
    Common::RecordingTraceSink sink;
    const Common::Error& error = EscapingError();
    // Allocations fail from the throw on: the guard's handler is the first
    // to ask for memory.
    const std::function<void()> task = [&error] {
        t_failing = true;
        error.Throw();
    };

    bool escaped = false;
    try {
        SafeExecute(task);
    } catch (...) {
        escaped = true;
    }
    t_failing = false;

    EXPECT_FALSE(escaped) << "an exception left the guard's handler";
    EXPECT_TRUE(sink.Messages().empty()) << "the line is dropped";
    // With memory again, the next escaped error is traced as usual.
    SafeExecute([&error] { error.Throw(); });
    EXPECT_EQ(sink.Messages().size(), 1u);
}

}  // namespace
}  // namespace Storage
}  // namespace Network
