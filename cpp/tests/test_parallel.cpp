#include "vorq/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

using vorq::kWorkPerThread;
using vorq::threads_for_work;

TEST(ThreadsForWork, SmallWorkStaysOnTheCallingThread) {
    EXPECT_EQ(threads_for_work(8, 20, 0), 1u);
    EXPECT_EQ(threads_for_work(8, 20, kWorkPerThread - 1), 1u);
    EXPECT_EQ(threads_for_work(8, 20, kWorkPerThread), 1u);
}

TEST(ThreadsForWork, BoundedByWorkTasksAndThreads) {
    EXPECT_EQ(threads_for_work(8, 20, 3 * kWorkPerThread), 3u);
    EXPECT_EQ(threads_for_work(8, 2, 100 * kWorkPerThread), 2u);
    EXPECT_EQ(threads_for_work(4, 20, 100 * kWorkPerThread), 4u);
    EXPECT_EQ(threads_for_work(8, 0, 100 * kWorkPerThread), 1u);
    EXPECT_GE(threads_for_work(0, 20, 100 * kWorkPerThread), 1u);
}

TEST(ParallelFor, EveryTaskRunsOnceWhateverTheThreads) {
    for (std::size_t threads : {1u, 3u, 8u}) {
        std::vector<std::atomic<int>> runs(50);
        vorq::parallel_for(runs.size(), threads, [&](std::size_t i) { ++runs[i]; });
        for (const auto &count : runs) EXPECT_EQ(count.load(), 1);
    }
}

}  // namespace
