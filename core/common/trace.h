#ifndef CORE_COMMON_TRACE_H
#define CORE_COMMON_TRACE_H

#include <cstdint>

#include "core/common/error_location.h"

namespace Common {

class Error;

// Trace levels: 0 off, 1 from PEX_TRACE_LEVEL=debug, 2 from PEX_TRACE_LEVEL=info.
constexpr std::uint32_t kTraceOff = 0;
constexpr std::uint32_t kTraceDebug = 1;
constexpr std::uint32_t kTraceInfo = 2;

// The category of every line made by Trace.
constexpr std::uint32_t kTraceCategoryLibrary = 0x203;

// Where trace lines and traced errors go. The library installs none; a host
// that wants them installs one with SetTraceSink. Both operations are called
// on the tracing thread, from any thread, possibly at the same time.
class TraceSink {
public:
    virtual ~TraceSink() = default;
    // One line of text (NUL-terminated, valid only during the call). The
    // reserved arguments are 0 for lines made by the library.
    virtual void WriteMessage(std::uint64_t reserved, std::uint32_t level, std::uint32_t category,
                              std::uint32_t reserved2, const char16_t* text) = 0;
    // One error, valid only during the call; copy it to keep it.
    virtual void WriteError(std::uint64_t reserved, std::uint32_t level, const Error& error) = 0;
};

// Installs the process-wide sink; null removes it. The sink is not owned.
// Tracing threads may still be inside the old sink when this returns, so the
// caller keeps it alive until no trace can reach it any more.
void SetTraceSink(TraceSink* sink);

// The level from PEX_TRACE_LEVEL, read on the first call only: exactly
// "debug" gives kTraceDebug, exactly "info" kTraceInfo, anything else (unset
// included) kTraceOff. Thread-safe.
std::uint32_t GetTraceLevel();

// When the trace level is not off: formats "<file>:<line>: " and the printf
// message into one line of at most 4095 bytes (cut beyond), converts it from
// UTF-8 and passes it to TraceMessage with the trace level and
// kTraceCategoryLibrary. Costs one test when tracing is off. Thread-safe.
void Trace(ErrorLocation location, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Hand a line or an error to the installed sink; do nothing without one.
// Unlike Trace they do not look at the trace level.
void TraceMessage(std::uint32_t level, std::uint32_t category, std::uint32_t reserved,
                  const char16_t* text);
void TraceError(std::uint32_t level, const Error& error);

}  // namespace Common

#endif
