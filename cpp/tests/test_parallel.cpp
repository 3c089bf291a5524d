#include "vorq/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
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

TEST(ParallelFor, CallsFromManyThreadsAtOnceEachRunTheirOwnTasksOnce) {
    // The kept threads serve every caller; a call returns only once its own tasks have all run, nested
    // calls among them.
    std::vector<std::thread> callers;
    std::vector<int> failures(6, 0);
    for (std::size_t c = 0; c < failures.size(); ++c) {
        callers.emplace_back([&failures, c] {
            for (int round = 0; round < 200; ++round) {
                std::vector<std::atomic<int>> runs(37);
                vorq::parallel_for(runs.size(), 4, [&](std::size_t i) {
                    if (i % 9 == 0) {
                        vorq::parallel_for(5, 3, [&](std::size_t) { ++runs[i]; });
                    } else {
                        ++runs[i];
                    }
                });
                for (std::size_t i = 0; i < runs.size(); ++i) {
                    if (runs[i].load() != (i % 9 == 0 ? 5 : 1)) ++failures[c];
                }
            }
        });
    }
    for (auto &caller : callers) caller.join();
    for (int count : failures) EXPECT_EQ(count, 0);
}

TEST(ParallelFor, TheFirstFailureIsRethrownAfterEveryTaskHasRun) {
    std::vector<std::atomic<int>> runs(40);
    EXPECT_THROW(vorq::parallel_for(runs.size(), 4,
                                    [&](std::size_t i) {
                                        ++runs[i];
                                        if (i % 7 == 3) throw std::runtime_error("task failed");
                                    }),
                 std::runtime_error);
    for (const auto &count : runs) EXPECT_EQ(count.load(), 1);
}

}  // namespace
