/*
 * Tests TaskQueue and ZovTask together. A ZovTask pairs a call with a completion callback and its
 * context pointer, and TaskQueue runs the ZovTasks pushed to it on a TaskManager's workers. Each
 * test pushes tasks and then polls, through WaitUntil, the Completion record the callback fills.
 * It then checks the run order, the task limit, the statuses of thrown errors and how many times
 * the queue posted to the manager. CountingTaskManager wraps a real manager so a test can count
 * Post calls and make the next ones throw. Completion records are passed as raw pointers, so each
 * test waits for the completions it needs before its records go out of scope.
 */
#include "core/network/storage/backend/rio_dir/task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/common/event.h"
#include "core/network/storage/common/task.h"
#include "tests/core/common/sync_test_support.h"

namespace Network {
namespace Storage {
namespace Backend {
namespace {

using Common::Testing::WaitUntil;

// Upper bound for the gated calls' Wait, so a worker is released even if a test fails before it
// calls Set.
constexpr std::uint32_t kLongWait = 10000;
// Location given to the errors that calls build in these tests; only the queue's own codes and
// locations are checked.
constexpr Common::ErrorLocation kSite =
    Common::MakeErrorLocation("core/network/storage/backend/rio_dir/test", "Call", 1);

// Records what the host would see of one call's completion.
struct Completion {
    // Counts Done calls so a test can require exactly one completion per task; it is atomic
    // because Done runs on a worker while the test thread polls.
    std::atomic<int> calls{0};
    // Starts at -1, so a status that was never written differs from every status the tests expect,
    // including 0.
    std::atomic<int> status{-1};
    // Not atomic: tests read it only after Arrived has seen calls above zero, and Done increments
    // calls after writing it, so the write is visible by then.
    std::thread::id thread;

    // Has the callback shape ZovTask takes; ctx is the Completion pointer given with the task.
    static void Done(void* ctx, int status) {
        auto* completion = static_cast<Completion*>(ctx);
        completion->thread = std::this_thread::get_id();
        completion->status = status;
        // Incremented last, so once Arrived is true, thread and status already hold their final
        // values.
        ++completion->calls;
    }
    bool Arrived() const { return calls.load() > 0; }
};

// Forwards to a real manager and counts the posts.
class CountingTaskManager final : public TaskManager {
public:
    CountingTaskManager() : inner_(CreateTaskManager()) {}
    // Counts every attempt, including refused ones, before deciding whether to refuse.
    void Post(const std::function<void()>& task) override {
        ++posts;
        // Decrements before throwing, so refuse_posts = 1 fails exactly the next Post and lets
        // later ones through.
        if (refuse_posts > 0) {
            --refuse_posts;
            throw std::bad_alloc();
        }
        inner_->Post(task);
    }
    // The delayed, cancel and thread-count calls forward without counting; only Post is watched.
    std::uint64_t PostDelayed(const std::function<void()>& task, std::int64_t delay,
                              std::set<std::uint64_t>* ids) override {
        return inner_->PostDelayed(task, delay, ids);
    }
    std::uint64_t Cancel(const std::set<std::uint64_t>& ids) override { return inner_->Cancel(ids); }
    void SetThreadCount(std::uint64_t count) override { inner_->SetThreadCount(count); }
    void ExpediteDelayed() override { inner_->ExpediteDelayed(); }

    std::atomic<int> posts{0};
    // Set from the test thread while workers may post, hence atomic.
    std::atomic<int> refuse_posts{0};  // the next posts throw

private:
    std::shared_ptr<TaskManager> inner_;
};

// 300 tasks on one queue with no limit. Every 50th call sleeps 2 ms to widen the window in which
// an overlap or a reorder could show.
TEST(TaskQueueTest, CallsOfOneHandleRunOneAtATimeInPushOrder) {
    auto manager = CreateTaskManager();
    auto queue = TaskQueue::Create(manager, TaskQueue::kNoLimit);
    constexpr int kTasks = 300;
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    // Sized once up front, so &completions[i] stays valid while the tasks hold it.
    std::vector<Completion> completions(kTasks);
    for (int i = 0; i < kTasks; ++i) {
        ZovTask task(
            [&, i] {
                // inside goes from 0 to 1 only when no other call of this queue is running; any
                // other value means two calls overlapped.
                if (++inside != 1) overlapped = true;
                if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                {
                    std::lock_guard<std::mutex> hold(mutex);
                    order.push_back(i);
                }
                --inside;
                return Common::Error();
            },
            Completion::Done, &completions[i]);
        // With kNoLimit no push may be refused.
        ASSERT_TRUE(queue->Push(std::move(task)).Succeeded());
    }
    for (Completion& completion : completions) {
        ASSERT_TRUE(WaitUntil([&] { return completion.Arrived(); }));
    }
    EXPECT_FALSE(overlapped.load());
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kTasks));
    for (int i = 0; i < kTasks; ++i) EXPECT_EQ(order[i], i);
    for (Completion& completion : completions) {
        EXPECT_EQ(completion.calls.load(), 1);
        EXPECT_EQ(completion.status.load(), 0);
        // Completions must come from a worker, never synchronously from inside Push.
        EXPECT_NE(completion.thread, std::this_thread::get_id());
    }
}

TEST(TaskQueueTest, FullQueueRefusesWithItsLimit) {
    auto manager = CreateTaskManager();
    // A limit of 1 counts the pending task as well as the running one.
    auto queue = TaskQueue::Create(manager, 1);
    Common::Event gate(true, false);
    std::atomic<bool> running{false};
    Completion first;
    ASSERT_TRUE(queue
                    ->Push(ZovTask(
                        [&] {
                            running = true;
                            gate.Wait(kLongWait);
                            return Common::Error();
                        },
                        Completion::Done, &first))
                    .Succeeded());

    Completion refused;
    // Pushed while the first task is still pending or running, so it must be refused. The checks
    // that follow pin every field of that error: TaskLimit carries the limit, the field list holds
    // only TaskLimit and $module, Limit reads 0, and the location names the queue's Push.
    const Common::Error full = queue->Push(ZovTask([] { return Common::Error(); }, Completion::Done, &refused));
    EXPECT_EQ(full.Code(), 0x2850006u) << "refused while pending or running";
    EXPECT_EQ(full.GetNumber("TaskLimit"), 1u);
    EXPECT_EQ(full.GetNumber("Limit"), 0u);
    EXPECT_STREQ(full.GetFieldNames(), "TaskLimit,$module");
    EXPECT_STREQ(full.GetString("$module"), "zov_backend_swift_lxa64_1");
    EXPECT_TRUE(full.Message().empty());
    EXPECT_STREQ(full.Location().file, "core/network/storage/backend/rio_dir/task_queue");
    EXPECT_STREQ(full.Location().function, "Push");
    EXPECT_EQ(full.Location().line, 49u);

    // Once running is true the first task has left the pending list, so the next refusal shows
    // that a running task still takes the slot.
    ASSERT_TRUE(WaitUntil([&] { return running.load(); }));
    EXPECT_EQ(queue->Push(ZovTask([] { return Common::Error(); }, Completion::Done, &refused)).Code(),
              0x2850006u)
        << "the running task still counts";
    gate.Set();
    ASSERT_TRUE(WaitUntil([&] { return first.Arrived(); }));
    // The slot frees once the call has returned and the task was popped.
    Completion later;
    // Pushes in a poll because the completion can arrive before the queue pops its task, so for a
    // moment the slot may still be taken; each push refused during the poll is dropped.
    ASSERT_TRUE(WaitUntil([&] {
        return queue->Push(ZovTask([] { return Common::Error(); }, Completion::Done, &later)).Succeeded();
    }));
    ASSERT_TRUE(WaitUntil([&] { return later.Arrived(); }));
    EXPECT_EQ(refused.calls.load(), 0) << "a refused task is not kept";
}

// One call throws a Common::Error, one throws a std::runtime_error and one returns an error. Each
// must complete exactly once with the status the test pins, and the queue must go on to the third
// call.
TEST(TaskQueueTest, ThrowingCallCompletesOnceAndTheQueueMovesOn) {
    auto manager = CreateTaskManager();
    auto queue = TaskQueue::Create(manager, TaskQueue::kNoLimit);
    Completion thrown_error;
    Completion thrown_other;
    Completion next;
    queue->Push(ZovTask([]() -> Common::Error { Common::Error(0x40011, kSite).Throw(); },
                        Completion::Done, &thrown_error));
    queue->Push(ZovTask([]() -> Common::Error { throw std::runtime_error("broken"); },
                        Completion::Done, &thrown_other));
    queue->Push(ZovTask([] { return Common::Error(0x40001, kSite); }, Completion::Done, &next));
    ASSERT_TRUE(WaitUntil([&] { return next.Arrived(); }));
    ASSERT_TRUE(WaitUntil([&] { return thrown_other.Arrived() && thrown_error.Arrived(); }));
    // Gives a duplicate completion time to arrive before the counts are checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(thrown_error.calls.load(), 1);
    EXPECT_EQ(thrown_error.status.load(), 0x2850002) << "a thrown error is the result";
    EXPECT_EQ(thrown_other.calls.load(), 1);
    EXPECT_EQ(thrown_other.status.load(), 0x4001f);
    EXPECT_EQ(next.calls.load(), 1);
    EXPECT_EQ(next.status.load(), 0x40001);
}

// Expects one Post per push onto an idle queue: 20 ms after the first completion the count must
// still be 1, so an idle queue posts nothing of its own.
TEST(TaskQueueTest, IdleQueuePostsNothingUntilThePush) {
    auto manager = std::make_shared<CountingTaskManager>();
    auto queue = TaskQueue::Create(manager, TaskQueue::kNoLimit);
    Completion first;
    queue->Push(ZovTask([] { return Common::Error(); }, Completion::Done, &first));
    ASSERT_TRUE(WaitUntil([&] { return first.Arrived(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(manager->posts.load(), 1);
    Completion second;
    queue->Push(ZovTask([] { return Common::Error(); }, Completion::Done, &second));
    ASSERT_TRUE(WaitUntil([&] { return second.Arrived(); }));
    EXPECT_EQ(manager->posts.load(), 2);
}

TEST(TaskQueueTest, PostThatFailsNeverWedgesTheQueue) {
    auto manager = std::make_shared<CountingTaskManager>();
    auto queue = TaskQueue::Create(manager, TaskQueue::kNoLimit);
    // Makes the first push's Post throw; Push lets the bad_alloc out to its caller.
    manager->refuse_posts = 1;
    Completion refused;
    EXPECT_THROW(queue->Push(ZovTask([] { return Common::Error(); }, Completion::Done, &refused)),
                 std::bad_alloc);
    Completion next;
    // Succeeds and runs only if the refused task did not stay queued and block the next run.
    ASSERT_TRUE(queue->Push(ZovTask([] { return Common::Error(); }, Completion::Done, &next)).Succeeded());
    ASSERT_TRUE(WaitUntil([&] { return next.Arrived(); })) << "the refused task was not left queued";
    EXPECT_EQ(refused.calls.load(), 0);

    // The run after the first task cannot be posted: the tasks behind it are
    // completed with the failure instead of waiting for ever.
    Common::Event gate(true, false);
    std::atomic<bool> running{false};
    Completion first;
    Completion second;
    Completion third;
    queue->Push(ZovTask(
        [&] {
            running = true;
            gate.Wait(kLongWait);
            return Common::Error();
        },
        Completion::Done, &first));
    ASSERT_TRUE(WaitUntil([&] { return running.load(); }));
    queue->Push(ZovTask([] { return Common::Error(); }, Completion::Done, &second));
    queue->Push(ZovTask([] { return Common::Error(); }, Completion::Done, &third));
    // Set only after second and third are queued behind the running first call, so the Post that
    // fails is the one that would start them once first returns.
    manager->refuse_posts = 1;
    gate.Set();
    ASSERT_TRUE(WaitUntil([&] { return first.Arrived() && second.Arrived() && third.Arrived(); }));
    EXPECT_EQ(first.status.load(), 0);
    // Both waiting tasks are completed with the same failure status instead of running; first had
    // already run normally.
    EXPECT_EQ(second.status.load(), 0x40006);
    EXPECT_EQ(third.status.load(), 0x40006);
    Completion after;
    // After the failed run the queue accepts and runs new tasks again.
    ASSERT_TRUE(queue->Push(ZovTask([] { return Common::Error(); }, Completion::Done, &after)).Succeeded());
    EXPECT_TRUE(WaitUntil([&] { return after.Arrived(); }));
}

// The call's capture holds the only strong reference to token, so token.expired() in Done is true
// only if the call object was destroyed before the completion ran.
TEST(TaskQueueTest, CallIsReleasedBeforeItsCompletion) {
    auto manager = CreateTaskManager();
    auto queue = TaskQueue::Create(manager, TaskQueue::kNoLimit);
    struct Observed {
        std::weak_ptr<int> token;
        std::atomic<bool> released_before_done{false};
        std::atomic<int> calls{0};
        static void Done(void* ctx, int) {
            auto* observed = static_cast<Observed*>(ctx);
            observed->released_before_done = observed->token.expired();
            ++observed->calls;
        }
    } observed;
    auto token = std::make_shared<int>(1);
    observed.token = token;
    // The call holds the only reference.
    queue->Push(ZovTask([held = std::move(token)] { return Common::Error(); }, Observed::Done,
                        &observed));
    ASSERT_TRUE(WaitUntil([&] { return observed.calls.load() == 1; }));
    EXPECT_TRUE(observed.released_before_done.load());
}

// The manager is destroyed before Create, which receives only the expired weak_ptr.
TEST(TaskQueueTest, QueueOfAGoneManagerRunsNothing) {
    std::weak_ptr<TaskManager> gone;
    {
        auto manager = CreateTaskManager();
        gone = manager;
    }
    auto queue = TaskQueue::Create(gone, TaskQueue::kNoLimit);
    Completion completion;
    // Push still reports success, but the completion is never called.
    EXPECT_TRUE(queue->Push(ZovTask([] { return Common::Error(); }, Completion::Done, &completion))
                    .Succeeded());
    EXPECT_EQ(completion.calls.load(), 0);
}

TEST(ZovTaskTest, RunsAndCompletesOnTheCallersThreadWhenInvoked) {
    Completion completion;
    ZovTask task([] { return Common::Error(0x40013, kSite); }, Completion::Done, &completion);
    // Invoking the task directly runs the call and its completion on this thread, before the call
    // operator returns.
    task();
    EXPECT_EQ(completion.calls.load(), 1);
    // The reported status is not the code the call returned; the test pins what the task reports
    // for it.
    EXPECT_EQ(completion.status.load(), 0x2850011);
}

TEST(ZovTaskTest, PostedCompletionRunsOnAWorker) {
    auto manager = CreateTaskManager();
    Completion completion;
    ZovTask task([] { return Common::Error(); }, Completion::Done, &completion);
    // Skips the call and delivers the given error through the manager, so the completion runs on a
    // worker with the error's own code as its status.
    task.PostCompletion(Common::Error(0x40025, kSite), *manager);
    ASSERT_TRUE(WaitUntil([&] { return completion.Arrived(); }));
    EXPECT_EQ(completion.status.load(), 0x40025);
    EXPECT_NE(completion.thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace Backend
}  // namespace Storage
}  // namespace Network
