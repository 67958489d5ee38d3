// Threads for the phases that split their work: a fixed set of workers and groups of tasks
// handed to them. A thread that waits for a group runs queued tasks meanwhile, so that waiting
// never leaves a processor idle and a pool of one thread runs everything in the caller.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace isoline {

class TaskGroup;

class WorkerPool {
public:
    // `threads` threads in all: the caller of TaskGroup::wait and threads - 1 workers. Where the
    // system refuses to start more workers, the pool has the threads it could start.
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    [[nodiscard]] int threads() const { return threads_; }
    // The threads asked for; more than threads() when the system refused some.
    [[nodiscard]] int wanted() const { return wanted_; }

private:
    friend class TaskGroup;
    struct Task {
        TaskGroup* group;
        std::shared_ptr<const std::function<void(int)>> body;
        int index;
    };
    void work();
    // Runs one queued task under `lock`, which it releases meanwhile; false when none is queued.
    bool run_one(std::unique_lock<std::mutex>& lock);

    int wanted_;
    int threads_;
    std::mutex mutex_;
    std::condition_variable queued_; // a task was queued, or the pool is closing
    std::condition_variable done_;   // a group finished its last task
    std::deque<Task> tasks_;
    bool closing_ = false;
    std::vector<std::thread> workers_;
};

// Tasks run together and waited for together. The first exception a task throws is thrown again
// by wait(); the group's other tasks still run.
class TaskGroup {
public:
    explicit TaskGroup(WorkerPool& pool) : pool_(pool) {}
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Queues body(0) .. body(count - 1).
    void run(int count, std::function<void(int)> body);
    // Returns when every task of the group has run.
    void wait();

private:
    friend class WorkerPool;
    WorkerPool& pool_;
    std::size_t pending_ = 0; // guarded by the pool's mutex
    std::exception_ptr error_;
};

// "only N of the M threads asked for could be started; the run goes on with N", or empty when
// the pool has every thread asked for.
[[nodiscard]] std::string fewer_threads_notice(const WorkerPool& pool);

// Work shares: the rows a pass over a raster splits among the threads, twice as many as the
// pool's threads (so that a thread that finishes early takes another), one a row at most and one
// at least. Share k of `count` holds the rows from work_share_start(rows, count, k) to
// work_share_start(rows, count, k + 1) - 1. (A memory strip, the rows of a raster in strips held
// at a time, is another thing: see store/strip_store.h.)
[[nodiscard]] inline int work_share_count(std::int64_t rows, int threads)
{
    const std::int64_t count = std::min<std::int64_t>(rows, 2 * std::int64_t{threads});
    return count < 1 ? 1 : static_cast<int>(count);
}
[[nodiscard]] inline std::int32_t work_share_start(std::int64_t rows, int count, int k)
{
    return static_cast<std::int32_t>(rows * k / count);
}

// Runs body(0) .. body(count - 1) on the pool and returns when all have run.
void parallel_for(WorkerPool& pool, int count, const std::function<void(int)>& body);

} // namespace isoline
