#ifndef CORE_FILE_UNIX_DIR_WATCHER_H
#define CORE_FILE_UNIX_DIR_WATCHER_H

// The directory watcher: one process-wide thread that polls the watched
// local directories in turn with stat and tells a changed directory's
// listener once; that directory then stays out of the rotation until it is
// re-armed. Only posix_dir uses it; everything here takes the watcher's lock.

#include <cstdint>

class directory_listener;
class posix_dir;
struct posix_watch_record;

enum class watch_outcome { registered, thread_failed, out_of_memory };

// Registers listener (a new reference) for owner and puts the record into
// the rotation; record is the owner's own pointer, made on the first call
// (which starts the thread when it does not run) and replacing the earlier
// listener afterwards. On failure nothing is taken and record stays as it
// was.
watch_outcome WatchRegister(posix_dir& owner, posix_watch_record*& record,
                            directory_listener* listener);

// Drops the reference that directory holds on record and forgets it; the
// last reference takes the record out of the rotation and releases its
// listener. When the owner lets go while the watcher still notifies over a
// reference of its own, the record leaves the rotation for good.
void WatchRelease(posix_dir& directory, posix_watch_record*& record);

// Puts the record back into the rotation (nothing when it already is).
void WatchRearm(posix_watch_record* record);

// Stops and joins the watcher thread when one runs; the exit hook. A later
// registration starts a new thread.
void StopWatchThread();

// The wait between two rounds: max(100, 1000 / count) milliseconds for count
// directories in the rotation.
std::uint32_t WatchTickMs(std::uint32_t count);

// Seams for the tests.
namespace WatchTesting {

// With manual rounds on, the thread does not wait on the clock between two
// rounds but until GrantRound lets the next one run.
void SetManualRounds(bool on);
// Lets one more round run; false (nothing granted) when the rotation is
// empty or no thread runs, since no round would come.
bool GrantRound();
// Rounds finished since the process started (a round checks one directory
// and ends after its listener, if any, has returned).
std::uint64_t RoundsDone();
// Waits at most bound_ms for RoundsDone() to reach rounds.
bool WaitRounds(std::uint64_t rounds, int bound_ms);
// GrantRound, then waits for that round to finish.
bool RunRound(int bound_ms);
// Directories in the rotation.
std::uint32_t RingCount();
bool ThreadRunning();
// Whether the thread sleeps on the empty rotation, with no time limit.
bool ThreadIdle();
// Waits at most bound_ms for the thread to sleep on the empty rotation.
bool WaitIdle(int bound_ms);
// The next thread start fails as if the system refused it.
void FailNextThreadStart();

}  // namespace WatchTesting

#endif
