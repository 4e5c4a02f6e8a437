// Waiting lock requests and many threads on descriptors of one file. Every
// wait is bounded; a request that should have ended but still waits is
// failed by closing its descriptor and interrupting its thread, which ends
// it, whether it waits in the registry or in the system.

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/file/unix/file_registry.h"
#include "tests/core/common/sync_test_support.h"
#include "tests/core/file/unix/file_registry_test_support.h"

namespace {

using Common::Testing::WaitUntil;
using RegistryTesting::Inspect;
using RegistryTesting::Lock;
using RegistryTesting::OtherProcessLock;
using RegistryTesting::SeenByOtherProcess;
using RegistryTesting::TempDir;
using RegistryTesting::WaitingInSystem;

constexpr auto kBound = std::chrono::seconds(10);

// A signal whose handler does nothing, installed without SA_RESTART while
// it lives: sent to a thread that waits in fcntl(F_SETLKW), it ends that
// wait with EINTR.
class InterruptSignal {
public:
    static constexpr int kSignal = SIGUSR1;

    InterruptSignal() {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = +[](int) {};
        sigemptyset(&action.sa_mask);
        sigaction(kSignal, &action, &previous_);
    }
    ~InterruptSignal() { sigaction(kSignal, &previous_, nullptr); }
    InterruptSignal(const InterruptSignal&) = delete;
    InterruptSignal& operator=(const InterruptSignal&) = delete;

private:
    struct sigaction previous_;
};

// A waiting lock request (F_SETLKW) on a thread of its own. Made while an
// InterruptSignal is installed.
class WaitingRequest {
public:
    WaitingRequest(int fd, short type, std::int64_t start, std::int64_t length)
        : fd_(fd), thread_([this, type, start, length] {
              answer_ = Lock(fd_, type, start, length, F_SETLKW);
              done_ = true;
          }) {}
    ~WaitingRequest() {
        if (!WaitUntil([this] { return done_.load(); }, kBound)) {
            ADD_FAILURE() << "the request on descriptor " << fd_ << " still waits";
            RegistryClose(fd_);
            if (InterruptUntilAnswered() == -1) {
                // Joining would hang.
                std::fprintf(stderr, "the request on descriptor %d does not end\n", fd_);
                std::abort();
            }
        }
        thread_.join();
    }

    bool Done() const { return done_; }
    // The answer (0 or errno) once it came within the bound, else -1.
    int Answer() const { return WaitUntil([this] { return done_.load(); }, kBound) ? answer_.load() : -1; }
    // Signals the request's thread again and again until the request answers:
    // a signal that comes before the thread blocks in the system is lost, a
    // later one ends the system's wait. The answer as for Answer.
    int InterruptUntilAnswered() {
        const bool answered = WaitUntil(
            [this] {
                if (done_) return true;
                pthread_kill(thread_.native_handle(), InterruptSignal::kSignal);
                return false;
            },
            kBound);
        return answered ? answer_.load() : -1;
    }

private:
    const int fd_;
    std::atomic<int> answer_{-1};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class FileRegistryWaitTest : public ::testing::Test {
protected:
    ~FileRegistryWaitTest() override {
        for (auto it = open_.rbegin(); it != open_.rend(); ++it) RegistryClose(*it);
    }

    int Open() {
        const int fd = RegistryOpen(path_.c_str(), O_RDWR, 0);
        EXPECT_GE(fd, 0) << std::strerror(errno);
        open_.push_back(fd);
        return fd;
    }
    // Polls the registry's queue of the file: the request is seen waiting,
    // not assumed to be after some time.
    bool QueuedBecomes(int fd, std::size_t count) {
        return WaitUntil([&] { return Inspect(fd).queued_requests == count; }, kBound);
    }
    // Polls the system's list of locks: count requests of this process are
    // seen blocked in fcntl on the file.
    bool WaitingInSystemBecomes(int count) {
        return WaitUntil([&] { return WaitingInSystem(path_) == count; }, kBound);
    }

    InterruptSignal interrupt_;
    TempDir dir_;
    std::string path_ = dir_.MakeFile("data", 100);
    std::vector<int> open_;
};

TEST_F(FileRegistryWaitTest, AWaitingRequestGoesOnWhenTheHolderReleases) {
    const int holder = Open();
    const int waiter = Open();
    ASSERT_EQ(Lock(holder, F_RDLCK, 0, 100), 0);
    EXPECT_EQ(Lock(waiter, F_WRLCK, 50, 10, F_SETLK), EAGAIN);
    WaitingRequest request(waiter, F_WRLCK, 50, 10);
    ASSERT_TRUE(QueuedBecomes(holder, 1));
    EXPECT_FALSE(request.Done());
    EXPECT_EQ(Lock(holder, F_UNLCK, 0, 100), 0);
    EXPECT_EQ(request.Answer(), 0);
    EXPECT_EQ(Inspect(holder).queued_requests, 0u);
    EXPECT_EQ(SeenByOtherProcess(holder, 50, 10, F_RDLCK), F_WRLCK);
    EXPECT_EQ(SeenByOtherProcess(holder, 0, 50), F_UNLCK);
}

// Both readers can go as soon as the writer leaves; neither waits for a
// further release.
TEST_F(FileRegistryWaitTest, OneReleaseLetsEveryRequestThatFitsGo) {
    const int writer = Open();
    const int first = Open();
    const int second = Open();
    const int late_writer = Open();
    ASSERT_EQ(Lock(writer, F_WRLCK, 0, 10), 0);
    WaitingRequest first_request(first, F_RDLCK, 0, 10);
    ASSERT_TRUE(QueuedBecomes(writer, 1));
    WaitingRequest second_request(second, F_RDLCK, 5, 10);
    ASSERT_TRUE(QueuedBecomes(writer, 2));
    WaitingRequest writer_request(late_writer, F_WRLCK, 0, 20);
    ASSERT_TRUE(QueuedBecomes(writer, 3));
    EXPECT_EQ(Lock(writer, F_UNLCK, 0, 10), 0);
    EXPECT_EQ(first_request.Answer(), 0);
    EXPECT_EQ(second_request.Answer(), 0);
    EXPECT_EQ(Inspect(writer).queued_requests, 1u) << "the writer waits for the readers";
    EXPECT_FALSE(writer_request.Done());
    EXPECT_EQ(SeenByOtherProcess(writer, 0, 15), F_RDLCK);
    EXPECT_EQ(Lock(first, F_UNLCK, 0, 10), 0);
    EXPECT_EQ(Lock(second, F_UNLCK, 5, 10), 0);
    EXPECT_EQ(writer_request.Answer(), 0);
}

// A waiting request that only its own descriptor's ranges block would wait
// for ever: nobody else can release them.
TEST_F(FileRegistryWaitTest, AWaitBlockedOnlyByItsOwnDescriptorIsADeadlock) {
    const int fd = Open();
    const int other = Open();
    ASSERT_EQ(Lock(fd, F_RDLCK, 0, 10), 0);
    ASSERT_EQ(Lock(other, F_RDLCK, 100, 10), 0);
    WaitingRequest request(fd, F_WRLCK, 5, 10);
    EXPECT_EQ(request.Answer(), EDEADLK);
    EXPECT_EQ(Inspect(other).held_ranges, 2u) << "nothing was taken";
}

// Blocked by another descriptor and its own: once the other leaves, only its
// own ranges are in the way.
TEST_F(FileRegistryWaitTest, AWaitLeftBlockedOnlyByItsOwnDescriptorFails) {
    const int fd = Open();
    const int other = Open();
    ASSERT_EQ(Lock(fd, F_RDLCK, 0, 10), 0);
    ASSERT_EQ(Lock(other, F_RDLCK, 0, 10), 0);
    WaitingRequest request(fd, F_WRLCK, 0, 10);
    ASSERT_TRUE(QueuedBecomes(fd, 1));
    EXPECT_EQ(Lock(other, F_UNLCK, 0, 10), 0);
    EXPECT_EQ(request.Answer(), EDEADLK);
    EXPECT_EQ(Inspect(fd).held_ranges, 1u);
}

TEST_F(FileRegistryWaitTest, ClosingTheHolderLetsTheWaiterGo) {
    const int holder = Open();
    const int waiter = Open();
    ASSERT_EQ(Lock(holder, F_WRLCK, 0, 10), 0);
    WaitingRequest request(waiter, F_WRLCK, 0, 10);
    ASSERT_TRUE(QueuedBecomes(holder, 1));
    EXPECT_EQ(RegistryClose(holder), 0);
    open_.erase(std::find(open_.begin(), open_.end(), holder));
    EXPECT_EQ(request.Answer(), 0);
    EXPECT_EQ(SeenByOtherProcess(waiter, 0, 10, F_RDLCK), F_WRLCK);
}

TEST_F(FileRegistryWaitTest, ClosingTheWaitingDescriptorFailsItsRequest) {
    const int holder = Open();
    const int waiter = Open();
    ASSERT_EQ(Lock(holder, F_WRLCK, 0, 10), 0);
    WaitingRequest request(waiter, F_WRLCK, 0, 10);
    ASSERT_TRUE(QueuedBecomes(holder, 1));
    EXPECT_EQ(RegistryClose(waiter), 0);
    open_.erase(std::find(open_.begin(), open_.end(), waiter));
    EXPECT_EQ(request.Answer(), EBADF);
    const auto state = Inspect(holder);
    EXPECT_EQ(state.queued_requests, 0u);
    EXPECT_EQ(state.held_ranges, 1u);
    EXPECT_EQ(state.parked_descriptors, 1u);
}

// A range whose first holder still waits for the system's lock is not held
// yet: a request of the same descriptor for the same shared range is refused
// without waiting and otherwise waits, as for a conflict, and shares the
// range once the system has granted it.
TEST_F(FileRegistryWaitTest, ARangeIsSharedOnlyOnceTheSystemGrantedItsFirstHolder) {
    const int fd = Open();
    OtherProcessLock other(path_, F_WRLCK, 0, 10);
    ASSERT_TRUE(other.Held());
    WaitingRequest first(fd, F_RDLCK, 0, 10);
    ASSERT_TRUE(WaitingInSystemBecomes(1));
    EXPECT_EQ(Lock(fd, F_RDLCK, 0, 10, F_SETLK), EAGAIN) << "the other process holds the range";
    WaitingRequest second(fd, F_RDLCK, 0, 10);
    ASSERT_TRUE(QueuedBecomes(fd, 1)) << "the second request waits for the first";
    EXPECT_EQ(WaitingInSystem(path_), 1);
    ASSERT_TRUE(other.Release());
    EXPECT_EQ(first.Answer(), 0);
    EXPECT_EQ(second.Answer(), 0);
    const auto state = Inspect(fd);
    EXPECT_EQ(state.queued_requests, 0u);
    EXPECT_EQ(state.held_ranges, 1u);
    // One entry held twice: the first release keeps the system's lock.
    EXPECT_EQ(Lock(fd, F_UNLCK, 0, 10), 0);
    EXPECT_EQ(SeenByOtherProcess(fd, 0, 10), F_RDLCK);
    EXPECT_EQ(Lock(fd, F_UNLCK, 0, 10), 0);
    EXPECT_EQ(SeenByOtherProcess(fd, 0, 10), F_UNLCK);
}

// The same for requests that a release lets go together: the first of them
// takes the system's lock, the others wait until it has.
TEST_F(FileRegistryWaitTest, RequestsLetGoTogetherShareARangeOnlyOnceTheSystemGrantedIt) {
    const int holder = Open();
    const int fd = Open();
    ASSERT_EQ(Lock(holder, F_WRLCK, 0, 10), 0);
    OtherProcessLock other(path_, F_WRLCK, 10, 10);
    ASSERT_TRUE(other.Held());
    WaitingRequest first(fd, F_RDLCK, 0, 20);
    ASSERT_TRUE(QueuedBecomes(fd, 1));
    WaitingRequest second(fd, F_RDLCK, 0, 20);
    ASSERT_TRUE(QueuedBecomes(fd, 2));
    EXPECT_EQ(Lock(holder, F_UNLCK, 0, 10), 0);
    ASSERT_TRUE(WaitingInSystemBecomes(1)) << "the first waits for the other process";
    EXPECT_EQ(Inspect(fd).queued_requests, 1u) << "the second waits for the first";
    EXPECT_FALSE(second.Done());
    EXPECT_EQ(Lock(fd, F_RDLCK, 0, 20, F_SETLK), EAGAIN);
    ASSERT_TRUE(other.Release());
    EXPECT_EQ(first.Answer(), 0);
    EXPECT_EQ(second.Answer(), 0);
    EXPECT_EQ(SeenByOtherProcess(fd, 0, 20), F_RDLCK);
}

// When the first holder's wait in the system fails, the requests waiting to
// share the range are not granted: the next of them takes the system's lock
// itself.
TEST_F(FileRegistryWaitTest, WhenTheFirstHoldersSystemWaitFailsTheNextRequestTakesTheRange) {
    const int fd = Open();
    OtherProcessLock other(path_, F_WRLCK, 0, 10);
    ASSERT_TRUE(other.Held());
    WaitingRequest first(fd, F_RDLCK, 0, 10);
    ASSERT_TRUE(WaitingInSystemBecomes(1));
    WaitingRequest second(fd, F_RDLCK, 0, 10);
    ASSERT_TRUE(QueuedBecomes(fd, 1));
    EXPECT_EQ(first.InterruptUntilAnswered(), EINTR);
    EXPECT_TRUE(QueuedBecomes(fd, 0));
    ASSERT_TRUE(WaitingInSystemBecomes(1)) << "the second waits for the other process itself";
    EXPECT_FALSE(second.Done());
    EXPECT_EQ(Lock(fd, F_RDLCK, 0, 10, F_SETLK), EAGAIN);
    ASSERT_TRUE(other.Release());
    EXPECT_EQ(second.Answer(), 0);
    EXPECT_EQ(SeenByOtherProcess(fd, 0, 10), F_RDLCK);
    EXPECT_EQ(Lock(fd, F_UNLCK, 0, 10), 0);
    EXPECT_EQ(SeenByOtherProcess(fd, 0, 10), F_UNLCK);
    EXPECT_EQ(Inspect(fd).held_ranges, 0u);
}

// While a request waits in the system, a release by another descriptor
// leaves locked what the waiting request's range covers. When that wait
// fails, the part no other holder covers is released.
TEST_F(FileRegistryWaitTest, AFailedSystemWaitReleasesWhatItsRangeKeptLocked) {
    const int released = Open();
    const int keeper = Open();
    const int fd = Open();
    ASSERT_EQ(Lock(released, F_RDLCK, 0, 20), 0);
    ASSERT_EQ(Lock(keeper, F_RDLCK, 0, 5), 0);
    OtherProcessLock other(path_, F_WRLCK, 20, 10);
    ASSERT_TRUE(other.Held());
    WaitingRequest request(fd, F_RDLCK, 0, 30);
    ASSERT_TRUE(WaitingInSystemBecomes(1));
    ASSERT_EQ(Lock(released, F_UNLCK, 0, 20), 0);
    EXPECT_EQ(SeenByOtherProcess(fd, 5, 15), F_RDLCK) << "kept for the waiting request";
    EXPECT_EQ(request.InterruptUntilAnswered(), EINTR);
    EXPECT_EQ(Inspect(fd).held_ranges, 1u);
    EXPECT_EQ(SeenByOtherProcess(fd, 5, 15), F_UNLCK);
    EXPECT_EQ(SeenByOtherProcess(fd, 0, 5), F_RDLCK) << "still held by another descriptor";
    ASSERT_TRUE(other.Release());
    EXPECT_EQ(SeenByOtherProcess(fd, 5, 0), F_UNLCK);
}

// Threads lock and release overlapping ranges of one file, each through
// descriptors of its own that it now and then closes and opens again. No
// byte is ever held exclusively by one and in any way by another.
TEST(FileRegistryThreadsTest, ExclusiveHoldersExcludeEveryoneElse) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 400;
    constexpr int kSlots = 10;        // of kSlotSize bytes each
    constexpr int kSlotSize = 10;
    TempDir dir;
    const std::string path = dir.MakeFile("data", kSlots * kSlotSize);
    const std::size_t descriptors_before = RegistryTesting::OpenDescriptorCount();

    struct Slot {
        std::atomic<int> readers{0};
        std::atomic<int> writers{0};
    };
    Slot slots[kSlots];
    std::atomic<int> violations{0};
    std::atomic<int> failures{0};
    std::atomic<int> finished{0};

    struct Range {
        int first_slot, slots;
        bool exclusive;
    };
    auto enter = [&](const Range& range) {
        for (int s = range.first_slot; s < range.first_slot + range.slots; ++s) {
            if (range.exclusive) {
                if (slots[s].writers.fetch_add(1) != 0 || slots[s].readers.load() != 0) ++violations;
            } else {
                slots[s].readers.fetch_add(1);
                if (slots[s].writers.load() != 0) ++violations;
            }
        }
    };
    auto leave = [&](const Range& range) {
        for (int s = range.first_slot; s < range.first_slot + range.slots; ++s) {
            (range.exclusive ? slots[s].writers : slots[s].readers).fetch_sub(1);
        }
    };
    auto lock = [](int fd, const Range& range, short type, int command) {
        return Lock(fd, type, std::int64_t{range.first_slot} * kSlotSize, std::int64_t{range.slots} * kSlotSize,
                    command);
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(1234u + static_cast<unsigned>(t));
            auto pick = [&] {
                Range range;
                range.first_slot = static_cast<int>(random() % kSlots);
                range.slots = 1 + static_cast<int>(random() % static_cast<unsigned>(kSlots - range.first_slot));
                range.exclusive = random() % 2 == 0;
                return range;
            };
            int fd = RegistryOpen(path.c_str(), O_RDWR, 0);
            for (int round = 0; round < kRounds && fd >= 0; ++round) {
                // One range through a waiting request, since a thread that
                // waits while holding another could deadlock with a second
                // such thread; a further one only if it is free at once.
                const Range held = pick();
                if (lock(fd, held, held.exclusive ? F_WRLCK : F_RDLCK, F_SETLKW) != 0) {
                    ++failures;
                    break;
                }
                enter(held);
                const Range extra = pick();
                const int extra_answer = lock(fd, extra, extra.exclusive ? F_WRLCK : F_RDLCK, F_SETLK);
                if (extra_answer == 0) enter(extra);
                if (extra_answer != 0 && extra_answer != EAGAIN) ++failures;
                std::this_thread::yield();
                if (extra_answer == 0) {
                    leave(extra);
                    if (lock(fd, extra, F_UNLCK, F_SETLK) != 0) ++failures;
                }
                leave(held);
                if (lock(fd, held, F_UNLCK, F_SETLK) != 0) ++failures;
                if (round % 50 == 49) {
                    if (RegistryClose(fd) != 0) ++failures;
                    fd = RegistryOpen(path.c_str(), O_RDWR, 0);
                }
            }
            if (fd < 0 || RegistryClose(fd) != 0) ++failures;
            ++finished;
        });
    }
    if (!WaitUntil([&] { return finished.load() == kThreads; }, std::chrono::seconds(60))) {
        // A lost grant would leave threads waiting for ever; end the process
        // rather than hang in join.
        std::fprintf(stderr, "the locking threads did not finish\n");
        std::abort();
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(RegistryTesting::OpenDescriptorCount(), descriptors_before) << "descriptors left open";
}

}  // namespace
