#include "core/common/thread_pool.h"

#include <atomic>
#include <memory>
#include <vector>

#include "core/common/error.h"
#include "core/common/event.h"
#include "core/common/recursive_mutex.h"

namespace Common {

namespace {

constexpr char kSource[] = "core/common/thread_pool";

struct Worker;

}  // namespace

// Shared by the pool object and every busy worker, so that a job that ends
// after the pool object is gone can still return its worker.
struct PoolState {
    std::weak_ptr<PoolState> self;
    mutable RecursiveMutex mutex;
    Worker* idle[ThreadPoolImpl::kMaxIdleThreads] = {};  // guarded by mutex
    std::uint32_t idle_count = 0;                        // guarded by mutex
    std::uint32_t busy_count = 0;                        // guarded by mutex
    bool closed = false;  // guarded by mutex; the pool object is gone
};

namespace {

// One pool thread and the job it runs. Lives as long as the caller's
// accessor or the running job holds it, and while it waits idle in the pool.
struct Worker {
    PoolState* pool = nullptr;
    std::shared_ptr<PoolState> pool_hold;  // while busy
    ThreadFunction function = nullptr;
    void* argument = nullptr;
    std::unique_ptr<Thread> thread;
    Event done{true, true};    // the previous job has ended
    Event start{false, false};  // a new job is ready
    std::atomic<std::uint64_t> refs{0};
    std::uint32_t priority = kPriorityNormal;
    std::atomic<std::uint32_t> exit_code{kNoExitCode};
    std::atomic<bool> stop{false};
    // Set when the job's own release found the pool closed: the worker loop
    // ends and frees the worker itself (a thread cannot join itself).
    std::atomic<bool> ends_itself{false};
};

void StopWorker(Worker* worker) {
    worker->stop.store(true);
    worker->start.Set();
    worker->thread->Wait();
    delete worker;
}

void ReleaseWorker(Worker* worker) {
    if (worker->refs.fetch_sub(1) != 1) return;
    std::shared_ptr<PoolState> pool = std::move(worker->pool_hold);
    Worker* to_stop = nullptr;
    {
        RecursiveMutexLocker hold(pool->mutex);
        --pool->busy_count;
        if (pool->closed) {
            to_stop = worker;
        } else if (pool->idle_count < ThreadPoolImpl::kMaxIdleThreads) {
            pool->idle[pool->idle_count++] = worker;
        } else {
            to_stop = pool->idle[ThreadPoolImpl::kMaxIdleThreads - 1];
            pool->idle[ThreadPoolImpl::kMaxIdleThreads - 1] = worker;
        }
    }
    if (to_stop == nullptr) return;
    if (to_stop == worker && pthread_equal(worker->thread->GetNativeHandle(), pthread_self())) {
        worker->stop.store(true);
        worker->ends_itself.store(true);
        return;
    }
    StopWorker(to_stop);
}

std::uint32_t WorkerLoop(void* argument) {
    auto* worker = static_cast<Worker*>(argument);
    while (!worker->stop.load()) {
        worker->start.Wait();
        if (worker->stop.load()) break;
        if (worker->priority != kPriorityNormal) worker->thread->SetPriority(worker->priority);
        worker->exit_code.store(worker->function(worker->argument));
        if (worker->priority != kPriorityNormal) worker->thread->SetPriority(kPriorityNormal);
        if (worker->stop.load()) break;
        ReleaseWorker(worker);  // the job's reference
        if (worker->ends_itself.load()) {
            delete worker;  // detaches this thread, which then ends
            return 0;
        }
        worker->done.Set();
    }
    worker->done.Set();
    return 0;
}

// The caller's hold on a worker.
class ThreadAccessorImpl final : public ThreadAccessor {
public:
    explicit ThreadAccessorImpl(Worker* worker) : worker_(worker) {}
    ~ThreadAccessorImpl() override { ReleaseWorker(worker_); }

    void Wait() override { worker_->done.Wait(); }
    bool WaitFor(std::uint32_t ms) override { return worker_->done.Wait(ms); }
    void Terminate() override {}
    pthread_t GetNativeHandle() override { return worker_->thread->GetNativeHandle(); }
    void SetPriority(std::uint32_t) override {}
    std::uint32_t GetPriority() override { return worker_->priority; }
    std::uint32_t GetExitCode() override { return worker_->exit_code.load(); }

private:
    Worker* worker_;
};

std::atomic<bool> g_default_pool_destroyed{false};

}  // namespace

ThreadPoolImpl::ThreadPoolImpl() : pool_(std::make_shared<PoolState>()) { pool_->self = pool_; }

ThreadPoolImpl::~ThreadPoolImpl() {
    std::vector<Worker*> idle;
    {
        RecursiveMutexLocker hold(pool_->mutex);
        idle.assign(pool_->idle, pool_->idle + pool_->idle_count);
        pool_->idle_count = 0;
        pool_->closed = true;
    }
    for (Worker* worker : idle) StopWorker(worker);
}

std::unique_ptr<ThreadAccessor> ThreadPoolImpl::StartThread(ThreadFunction function, void* argument,
                                                            std::uint32_t priority) {
    return Run(function, argument, priority);
}

std::unique_ptr<ThreadAccessor> ThreadPoolImpl::Run(ThreadFunction function, void* argument,
                                                    std::uint32_t priority) {
    Worker* worker = nullptr;
    {
        RecursiveMutexLocker hold(pool_->mutex);
        if (pool_->idle_count > 0) worker = pool_->idle[--pool_->idle_count];
        ++pool_->busy_count;
    }
    if (worker == nullptr) {
        auto made = std::make_unique<Worker>();
        made->pool = pool_.get();
        try {
            made->thread = std::make_unique<Thread>(WorkerLoop, made.get());
        } catch (...) {
            RecursiveMutexLocker hold(pool_->mutex);
            --pool_->busy_count;
            throw;
        }
        worker = made.release();
    }
    // A reused worker may still be finishing its previous job's last steps.
    worker->done.Wait();
    worker->pool_hold = pool_->self.lock();
    worker->exit_code.store(kNoExitCode);
    worker->refs.store(2);  // the caller's accessor and the job
    worker->function = function;
    worker->argument = argument;
    worker->priority = priority;
    worker->done.Reset();
    worker->start.Set();
    return std::make_unique<ThreadAccessorImpl>(worker);
}

std::uint32_t ThreadPoolImpl::IdleCount() const {
    RecursiveMutexLocker hold(pool_->mutex);
    return pool_->idle_count;
}

std::uint32_t ThreadPoolImpl::BusyCount() const {
    RecursiveMutexLocker hold(pool_->mutex);
    return pool_->busy_count;
}

DefaultThreadPool* DefaultThreadPool::Get() {
    if (g_default_pool_destroyed.load()) return nullptr;
    static DefaultThreadPool pool;
    return g_default_pool_destroyed.load() ? nullptr : &pool;
}

DefaultThreadPool::~DefaultThreadPool() { g_default_pool_destroyed.store(true); }

std::unique_ptr<ThreadAccessor> CreateThread(ThreadFunction function, void* argument,
                                             std::uint32_t priority) {
    DefaultThreadPool* pool = DefaultThreadPool::Get();
    std::unique_ptr<ThreadAccessor> accessor;
    if (pool != nullptr) accessor = pool->StartThread(function, argument, priority);
    if (accessor == nullptr) {
        Error(CommonErrorCode::ThreadCreateFailed, MakeErrorLocation(kSource, "CreateThread", 128))
            .Throw();
    }
    return accessor;
}

}  // namespace Common
