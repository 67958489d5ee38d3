// The worker pool: every task runs once, and a pool whose threads the system refuses still runs
// them all, on the threads it could start.
#include "worker_pool.h"

#include "refused_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace isoline {
namespace {

TEST(WorkerPool, EveryTaskRunsOnce)
{
    for (const int threads : {1, 2, 5}) {
        SCOPED_TRACE(threads);
        WorkerPool pool(threads);
        EXPECT_EQ(pool.threads(), threads);
        EXPECT_EQ(fewer_threads_notice(pool), "");
        std::vector<std::atomic<int>> runs(100);
        parallel_for(pool, 100, [&runs](int index) { ++runs[static_cast<std::size_t>(index)]; });
        for (const std::atomic<int>& count : runs) {
            EXPECT_EQ(count.load(), 1);
        }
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
