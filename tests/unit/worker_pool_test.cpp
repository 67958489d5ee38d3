// The worker pool: every task runs once, whatever the threads; a group's first error comes back
// from wait() after its other tasks have run; a task may wait for a group of its own without
// holding up the pool.
#include "common/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace isoline {
namespace {

TEST(WorkerPool, RunsEveryTaskOnceAndNestedGroupsFinish)
{
    for (const int threads : {1, 2, 4, 7}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        WorkerPool pool(threads);
        EXPECT_EQ(pool.threads(), threads);
        std::vector<std::atomic<int>> runs(100);
        parallel_for(pool, 100, [&runs](int n) { ++runs[static_cast<std::size_t>(n)]; });
        for (const auto& count : runs) {
            EXPECT_EQ(count.load(), 1);
        }
        // Each outer task waits for an inner group: with few threads, waiting runs queued tasks.
        std::atomic<int> inner{0};
        parallel_for(pool, 8,
                     [&pool, &inner](int) { parallel_for(pool, 8, [&inner](int) { ++inner; }); });
        EXPECT_EQ(inner.load(), 64);
    }
}

TEST(WorkerPool, AGroupsErrorComesBackAfterItsOtherTasks)
{
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        WorkerPool pool(threads);
        std::atomic<int> ran{0};
        TaskGroup group(pool);
        group.run(20, [&ran](int n) {
            ++ran;
            if (n == 5 || n == 11) {
                throw std::runtime_error("task " + std::to_string(n));
            }
        });
        EXPECT_THROW(group.wait(), std::runtime_error);
        EXPECT_EQ(ran.load(), 20);
        // The pool goes on serving.
        std::atomic<int> after{0};
        parallel_for(pool, 5, [&after](int) { ++after; });
        EXPECT_EQ(after.load(), 5);
    }
}

} // namespace
} // namespace isoline
