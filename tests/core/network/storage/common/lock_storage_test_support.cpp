/*
 * Helpers for the lock storage tests: clock readings, journal names built from GUID-shaped text,
 * records in the journal's tab-separated line form, file ages, directory listings, and matching of
 * recorded trace messages against the storage's trace sites. LockHolderProcess forks a child that
 * opens a journal through the local directory and reports one byte on a pipe. The child then waits
 * until the parent closes a second pipe or a minute passes. WaitUntilHeld follows construction,
 * and Stop, also run by the destructor, ends the child and reaps it.
 */
#include "tests/core/network/storage/common/lock_storage_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

#include "core/common/current_time.h"
#include "core/common/text_conversion.h"
#include "core/file/unix/posixsp.h"

namespace LockStorageTesting {

namespace {

// Trace messages of the storage start with this prefix and a site number; SiteLine builds the
// expected text from them.
constexpr char kSitePrefix[] = "core/network/storage/common/lock_storage:";

// How long the holder waits to be told to end before it ends by itself.
constexpr int kHolderBoundMs = 60000;

void CloseIfOpen(int& fd) {
    if (fd >= 0) ::close(fd);
    // Resetting to -1 makes a second call a no-op, as when Stop runs again from the destructor.
    fd = -1;
}

// The child's side: open and lock, report, wait. Never returns.
[[noreturn]] void HoldInChild(const std::string& directory, const std::string& name, int ready_write,
                              int end_read) {
    std::u16string wide;
    // Each byte is widened alone, so only ASCII names come out right.
    for (const unsigned char byte : name) wide.push_back(byte);
    std::unique_ptr<rio_dir> dir(MakeLocalDir(directory));
    std::unique_ptr<rio_file> file(dir ? dir->OpenIO(wide.c_str(), false) : nullptr);
    // 'h' reports the file held and 'f' a failure. The exit status repeats the same outcome.
    const char state = file && !dir->failed() ? 'h' : 'f';
    if (::write(ready_write, &state, 1) != 1) ::_exit(2);
    // Poll returns when the parent closes its end of the pipe, or after the bound if the parent
    // never does.
    pollfd end{end_read, POLLIN, 0};
    ::poll(&end, 1, kHolderBoundMs);
    // No destructors, no exit handlers: the process's end releases the lock.
    ::_exit(state == 'h' ? 0 : 1);
}

}  // namespace

std::int64_t NowMs() { return static_cast<std::int64_t>(Common::CurrentTimeMs()); }

std::string GuidText(unsigned n) {
    char text[40];
    // Only the first eight hex digits vary: n = 3 gives "00000003-ABCD-4EF0-8123-456789ABCDEF".
    std::snprintf(text, sizeof text, "%08X-ABCD-4EF0-8123-456789ABCDEF", n);
    return text;
}

std::string JournalName(unsigned n) { return kPrefix + GuidText(n) + ".lockstorage"; }

std::string Record(const char* command, std::int64_t time, const std::string& file_name,
                   const std::string& lock_id) {
    return std::string(command) + "\t" + std::to_string(time) + "\t" + file_name + "\t" + lock_id + "\n";
}

bool SetAge(const std::string& path, std::int64_t age_ms) {
    const std::int64_t when = NowMs() - age_ms;
    timespec times[2];
    times[0].tv_sec = static_cast<time_t>(when / 1000);
    times[0].tv_nsec = static_cast<long>((when % 1000) * 1000000);
    times[1] = times[0];
    // Both access and modification times are set. AT_SYMLINK_NOFOLLOW ages a link itself rather
    // than its target.
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

std::vector<std::string> EntryNames(const std::string& directory) {
    std::vector<std::string> names;
    DIR* stream = ::opendir(directory.c_str());
    if (stream == nullptr) return names;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(stream);
    // Sorted, so the result compares equal to any sorted list of names. It is empty when the
    // directory cannot be opened.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> TraceLines(const Common::RecordingTraceSink& sink, std::size_t from) {
    std::vector<std::string> lines;
    const auto messages = sink.Messages();
    // Messages before from are skipped, so a caller can look only at what followed an earlier
    // count.
    for (std::size_t i = from; i < messages.size(); ++i) {
        std::string line;
        Common::Utf16ToUtf8(line, messages[i].text.c_str());
        lines.push_back(line);
    }
    return lines;
}

std::string SiteLine(unsigned line, const std::string& text) {
    return kSitePrefix + std::to_string(line) + ": " + text;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool HasLineStarting(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.compare(0, start.size(), start) == 0; });
}

std::vector<std::string> EntryLines(const std::vector<std::string>& lines) {
    // These are the trace sites for parsing a journal line: empty line, field count, timestamp,
    // file name, lock id, accepted entry and unknown command.
    static const unsigned kEntrySites[] = {295, 304, 311, 319, 326, 330, 338};
    std::vector<std::string> picked;
    for (const std::string& line : lines) {
        for (const unsigned site : kEntrySites) {
            const std::string start = SiteLine(site, "");
            if (line.compare(0, start.size(), start) == 0) picked.push_back(line);
        }
    }
    return picked;
}

LockHolderProcess::LockHolderProcess(const std::string& directory, const std::string& name) {
    int ready[2];
    int end[2];
    // O_CLOEXEC keeps the pipe ends out of any program the process executes later.
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(end, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(ready[0]);
        ::close(end[1]);
        // The child keeps only its write end of ready and its read end of end. HoldInChild never
        // returns, so no code below runs in the child.
        HoldInChild(directory, name, ready[1], end[0]);
    }
    ::close(ready[1]);
    ::close(end[0]);
    ready_read_ = ready[0];
    end_write_ = end[1];
    // When fork failed, no child will ever use the pipes, so the parent closes its ends too.
    if (pid_ < 0) {
        CloseIfOpen(ready_read_);
        CloseIfOpen(end_write_);
    }
}

LockHolderProcess::~LockHolderProcess() { Stop(std::chrono::seconds(10)); }

bool LockHolderProcess::WaitUntilHeld(std::chrono::milliseconds bound) {
    if (ready_read_ < 0) return false;
    pollfd ready{ready_read_, POLLIN, 0};
    // Returns false on a timeout. A child that failed writes 'f', which also gives false.
    if (::poll(&ready, 1, static_cast<int>(bound.count())) != 1) return false;
    char state = 0;
    return ::read(ready_read_, &state, 1) == 1 && state == 'h';
}

bool LockHolderProcess::Stop(std::chrono::milliseconds bound) {
    CloseIfOpen(end_write_);  // the child's poll sees the end of the pipe
    CloseIfOpen(ready_read_);
    if (pid_ <= 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    pid_t ended = 0;
    // Polls for the child's end every 5 ms. After the bound, the child is killed and reaped, so no
    // zombie is left.
    while ((ended = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (ended == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    // True only when the child ended by itself with status 0, that is, it held the file and was
    // told to end. pid_ is -1 by now, so the destructor's later Stop returns false at once.
    return ended > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace LockStorageTesting
