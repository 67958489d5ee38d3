// The worker pool: every task runs once, whatever the threads; a group's first error comes back
// from wait() after its other tasks have run; a task may wait for a group of its own without
// holding up the pool; and a pool whose threads the system refuses still runs them all, on the
// threads it could start.
#include "common/worker_pool.h"

#include "refused_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace isoline {
namespace {

TEST(WorkerPool, RunsEveryTaskOnceAndNestedGroupsFinish)
{
    for (const int threads : {1, 2, 4, 5, 7}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        WorkerPool pool(threads);
        EXPECT_EQ(pool.threads(), threads);
        EXPECT_EQ(fewer_threads_notice(pool), "");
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

#if defined(ISOLINE_HAVE_REFUSED_THREADS)
TEST(WorkerPool, ThreadsTheSystemRefusesLeaveTheWorkToTheOthers)
{
    std::vector<int> runs(50);
    int threads = 0;
    std::string notice;
    {
        const testing_support::RefusedThreads refused;
        WorkerPool pool(8);
        threads = pool.threads();
        notice = fewer_threads_notice(pool);
        EXPECT_EQ(pool.wanted(), 8);
        parallel_for(pool, 50, [&runs](int index) { ++runs[static_cast<std::size_t>(index)]; });
    }
    if (threads == 8) {
        GTEST_SKIP() << "the threads started anyway (a sanitizer starts them its own way)";
    }
    EXPECT_EQ(threads, 1);
    EXPECT_EQ(notice, "only 1 of the 8 threads asked for could be started; the run goes on with 1");
    EXPECT_EQ(runs, std::vector<int>(50, 1));
}
#endif

} // namespace
} // namespace isoline
