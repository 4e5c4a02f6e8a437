/*
 * A trace sink for tests that installs itself through SetTraceSink when built and sets the sink to
 * null when destroyed, whatever sink is installed at that time. It must therefore outlive the code
 * it records. Each message and error is copied into a vector under one mutex, and the accessors
 * return copies, so tests can read them while other threads keep tracing.
 */
#ifndef TESTS_CORE_COMMON_RECORDING_TRACE_SINK_H
#define TESTS_CORE_COMMON_RECORDING_TRACE_SINK_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/trace.h"

namespace Common {

// A trace sink that keeps every call, for tests; installed while it lives.
class RecordingTraceSink final : public TraceSink {
public:
    struct Message {
        std::uint64_t reserved;
        std::uint32_t level;
        std::uint32_t category;
        std::uint32_t reserved2;
        std::u16string text;
    };
    struct TracedError {
        std::uint64_t reserved;
        std::uint32_t level;
        Error error;
    };

    RecordingTraceSink() { SetTraceSink(this); }
    ~RecordingTraceSink() override { SetTraceSink(nullptr); }
    RecordingTraceSink(const RecordingTraceSink&) = delete;
    RecordingTraceSink& operator=(const RecordingTraceSink&) = delete;

    void WriteMessage(std::uint64_t reserved, std::uint32_t level, std::uint32_t category,
                      std::uint32_t reserved2, const char16_t* text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // The text is copied into a u16string, so the caller's buffer only needs to last for the
        // call.
        messages_.push_back({reserved, level, category, reserved2, text});
    }
    void WriteError(std::uint64_t reserved, std::uint32_t level, const Error& error) override {
        std::lock_guard<std::mutex> lock(mutex_);
        errors_.push_back({reserved, level, error});
    }

    std::vector<Message> Messages() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    std::vector<TracedError> Errors() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }

private:
    // The mutex is mutable so the const accessors can lock it.
    mutable std::mutex mutex_;
    std::vector<Message> messages_;
    std::vector<TracedError> errors_;
};

}  // namespace Common

#endif
