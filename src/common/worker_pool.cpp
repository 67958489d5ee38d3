// The worker pool.
#include "common/worker_pool.h"

#include <system_error>
#include <utility>

namespace isoline {

// Shares one queue of tasks between the workers and the threads that wait for a group.
// TaskGroup::run() fills the queue; work() and TaskGroup::wait() both empty it through run_one(),
// which counts down the task's group. The pool's mutex guards the queue, the counts and the kept
// errors, but is released while a body runs, so a body may itself queue tasks and wait for them.
// The pool must outlive its groups.
WorkerPool::WorkerPool(int threads) : wanted_(threads < 1 ? 1 : threads), threads_(wanted_)
{
    try {
        for (int n = 1; n < wanted_; ++n) {
            workers_.emplace_back([this] { work(); });
        }
    } catch (const std::system_error&) {
        // Out of threads or of room for their stacks: the work is shared among fewer.
        threads_ = static_cast<int>(workers_.size()) + 1;
    }
}

WorkerPool::~WorkerPool()
{
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
    }
    queued_.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

bool WorkerPool::run_one(std::unique_lock<std::mutex>& lock)
{
    if (tasks_.empty()) {
        return false;
    }
    // Moved out before unlocking, since other threads change the deque meanwhile.
    const Task task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    std::exception_ptr error;
    try {
        (*task.body)(task.index);
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    if (error && !task.group->error_) {
        task.group->error_ = error;
    }
    // Counted down after the error is stored and under the same lock, so a waiter that sees 0 also
    // sees the error. The group may be destroyed once the lock is released, so nothing touches it
    // after this.
    if (--task.group->pending_ == 0) {
        done_.notify_all();
    }
    return true;
}

void WorkerPool::work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return closing_ || !tasks_.empty(); });
        // Closing alone does not end a worker: tasks still queued are run first.
        if (closing_ && tasks_.empty()) {
            return;
        }
        run_one(lock);
    }
}

void TaskGroup::run(int count, std::function<void(int)> body)
{
    if (count <= 0) {
        return;
    }
    auto shared = std::make_shared<const std::function<void(int)>>(std::move(body));
    {
        const std::lock_guard lock(pool_.mutex_);
        for (int index = 0; index < count; ++index) {
            pool_.tasks_.push_back({this, shared, index});
        }
        // Raised under the lock that queued the tasks, so no worker can count one down before it
        // is counted here.
        pending_ += static_cast<std::size_t>(count);
    }
    pool_.queued_.notify_all();
    pool_.done_.notify_all(); // a thread waiting for another group may help with these
}

void TaskGroup::wait()
{
    std::unique_lock lock(pool_.mutex_);
    while (pending_ > 0) {
        if (!pool_.run_one(lock)) {
            // Nothing is queued, but tasks of this group still run on other threads.
            pool_.done_.wait(lock, [this] { return pending_ == 0 || !pool_.tasks_.empty(); });
        }
    }
    if (error_) {
        // Taking the error out leaves the group ready for another run(), and a second wait() does
        // not throw it again.
        std::exception_ptr error = std::exchange(error_, nullptr);
        lock.unlock();
        std::rethrow_exception(error);
    }
}

TaskGroup::~TaskGroup()
{
    // A group never outlives its tasks, which refer to it; their errors no longer matter here.
    std::unique_lock lock(pool_.mutex_);
    while (pending_ > 0) {
        if (!pool_.run_one(lock)) {
            pool_.done_.wait(lock, [this] { return pending_ == 0 || !pool_.tasks_.empty(); });
        }
    }
}

std::string fewer_threads_notice(const WorkerPool& pool)
{
    if (pool.threads() == pool.wanted()) {
        return {};
    }
    return "only " + std::to_string(pool.threads()) + " of the " + std::to_string(pool.wanted()) +
           " threads asked for could be started; the run goes on with " +
           std::to_string(pool.threads());
}

void parallel_for(WorkerPool& pool, int count, const std::function<void(int)>& body)
{
    TaskGroup group(pool);
    // With a count of 0 or less nothing is queued, and wait() returns at once.
    group.run(count, body);
    group.wait();
}

} // namespace isoline
