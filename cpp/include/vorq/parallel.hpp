// Work shared out over threads: tasks 0 .. n-1, each run exactly once, in no fixed order.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace vorq {

// Below this much work per thread (row visits, roughly), starting a thread costs more than it saves:
// most nodes of a tree are small, and a node's kernel call would otherwise pay for a pool each time.
constexpr std::size_t kWorkPerThread = std::size_t{1} << 16;

// The threads worth starting for `work` units spread over `tasks` tasks, at most `threads` (0: one per
// hardware thread): one per kWorkPerThread of work, at least one.
inline std::size_t threads_for_work(std::size_t threads, std::size_t tasks, std::size_t work) {
    if (threads == 0) threads = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    const std::size_t worth = std::max<std::size_t>(1, work / kWorkPerThread);
    return std::max<std::size_t>(1, std::min({threads, tasks, worth}));
}

// Runs task(i) for every i below n on up to `threads` threads (0: one per hardware thread). The
// first exception a task throws is rethrown once every thread has stopped.
template <typename Task>
void parallel_for(std::size_t n, std::size_t threads, Task task) {
    if (threads == 0) threads = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    threads = std::min(threads, n);
    if (threads <= 1) {
        for (std::size_t i = 0; i < n; ++i) task(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto work = [&]() {
        for (std::size_t i = next++; i < n; i = next++) {
            try {
                task(i);
            } catch (...) {
                std::lock_guard<std::mutex> hold(failure_lock);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto &thread : pool) thread.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace vorq
