#ifndef TESTS_CORE_NETWORK_STORAGE_COMMON_LOCK_STORAGE_TEST_SUPPORT_H
#define TESTS_CORE_NETWORK_STORAGE_COMMON_LOCK_STORAGE_TEST_SUPPORT_H

// What the lock journal tests share: journal names and records, entry ages,
// trace lines, and a process of its own that holds a journal as a running
// client does.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/core/common/recording_trace_sink.h"

namespace LockStorageTesting {

constexpr std::int64_t kMinuteMs = 60000;
constexpr std::int64_t kExpiryMs = 10 * kMinuteMs;
constexpr char kPrefix[] = "zovlock_";

std::int64_t NowMs();

// A GUID text of upper-case digits, different for every n.
std::string GuidText(unsigned n);
// kPrefix + GuidText(n) + ".lockstorage".
std::string JournalName(unsigned n);

// One journal line with its line feed.
std::string Record(const char* command, std::int64_t time, const std::string& file_name,
                   const std::string& lock_id);

// Sets the entry's modification and access times to now - age, without
// following a symbolic link. False when that fails.
bool SetAge(const std::string& path, std::int64_t age_ms);

// The names in the directory, sorted.
std::vector<std::string> EntryNames(const std::string& directory);

// The UTF-8 text of every line the sink has kept, from the index on.
std::vector<std::string> TraceLines(const Common::RecordingTraceSink& sink, std::size_t from = 0);

// "core/network/storage/common/lock_storage:<line>: <text>", a whole line.
std::string SiteLine(unsigned line, const std::string& text);

bool HasLine(const std::vector<std::string>& lines, const std::string& line);
// Whether a line begins with the text.
bool HasLineStarting(const std::vector<std::string>& lines, const std::string& start);
// The lines of ProcessEntry's sites, in order.
std::vector<std::string> EntryLines(const std::vector<std::string>& lines);

// A child process that opens a file of the directory through the local file
// library without range locking, which holds an exclusive lock on the whole
// file, and keeps it open until told to end (or until a bound of its own).
class LockHolderProcess {
public:
    LockHolderProcess(const std::string& directory, const std::string& name);
    ~LockHolderProcess();
    LockHolderProcess(const LockHolderProcess&) = delete;
    LockHolderProcess& operator=(const LockHolderProcess&) = delete;

    // True once the child reports the file open and locked, within the bound.
    bool WaitUntilHeld(std::chrono::milliseconds bound);
    // Tells the child to end; true when it exited normally within the bound
    // (otherwise it is killed).
    bool Stop(std::chrono::milliseconds bound);

private:
    pid_t pid_ = -1;
    int ready_read_ = -1;
    int end_write_ = -1;
};

}  // namespace LockStorageTesting

#endif
