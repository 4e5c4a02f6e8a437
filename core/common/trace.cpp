/*
 * Trace formats a located printf message into a stack buffer, converts it to UTF-16 and hands it
 * to the installed sink through TraceMessage; TraceError passes errors straight to the sink.
 * SetTraceSink swaps an atomic sink pointer, and the level is read from the environment once.
 */
#include "core/common/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/common/text_conversion.h"

namespace Common {

namespace {

// Constant-initialised, so tracing from static constructors is safe.
std::atomic<TraceSink*> g_sink{nullptr};

constexpr std::size_t kLineBufferSize = 4096;

std::uint32_t ReadTraceLevel() {
    const std::u16string value = GetEnvironmentString(u"PEX_TRACE_LEVEL");
    if (value == u"debug") return kTraceDebug;
    if (value == u"info") return kTraceInfo;
    return kTraceOff;
}

}  // namespace

void SetTraceSink(TraceSink* sink) { g_sink.store(sink, std::memory_order_release); }

std::uint32_t GetTraceLevel() {
    // A function-local static is initialised once, even when first calls happen at the same time.
    static const std::uint32_t level = ReadTraceLevel();
    return level;
}

void Trace(ErrorLocation location, const char* format, ...) {
    const std::uint32_t level = GetTraceLevel();
    if (level == kTraceOff) return;

    char line[kLineBufferSize];
    const char* file = location.file != nullptr ? location.file : "";
    // snprintf returns the length it would have written, so a path too long for the buffer yields
    // a prefix of 4095 or more.
    int prefix = std::snprintf(line, sizeof line, "%s:%u: ", file, location.line);
    if (prefix < 0) {
        line[0] = '\0';
        prefix = 0;
    }
    const auto used = static_cast<std::size_t>(prefix);
    // When the prefix already fills the buffer, the message is skipped and the line stays as the
    // cut, terminated prefix.
    if (used < sizeof line - 1) {
        va_list arguments;
        va_start(arguments, format);
        // A failed conversion may leave a partial message; drop it whole.
        if (std::vsnprintf(line + used, sizeof line - used, format, arguments) < 0) {
            line[used] = '\0';
        }
        va_end(arguments);
    }

    // Tracing runs inside error handlers: short of memory, the line is
    // dropped rather than thrown.
    try {
        std::u16string text;
        Utf8ToUtf16(text, line);
        TraceMessage(level, kTraceCategoryLibrary, 0, text.c_str());
    } catch (...) {
    }
}

void TraceMessage(std::uint32_t level, std::uint32_t category, std::uint32_t reserved,
                  const char16_t* text) {
    // The acquire load pairs with the release store in SetTraceSink, so a sink set up before it
    // was installed is seen fully built.
    TraceSink* sink = g_sink.load(std::memory_order_acquire);
    if (sink != nullptr) sink->WriteMessage(0, level, category, reserved, text);
}

void TraceError(std::uint32_t level, const Error& error) {
    TraceSink* sink = g_sink.load(std::memory_order_acquire);
    if (sink != nullptr) sink->WriteError(0, level, error);
}

}  // namespace Common
