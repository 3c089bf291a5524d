// Work shared out over threads: tasks 0 .. n-1, each run exactly once, in no fixed order.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace vorq {

// Below this much work per thread (row visits, roughly), handing tasks to another thread costs more than
// it saves: most nodes of a tree are small, and a node's kernel call would otherwise pay for it each time.
constexpr std::size_t kWorkPerThread = std::size_t{1} << 16;

// The threads worth using for `work` units spread over `tasks` tasks, at most `threads` (0: one per
// hardware thread): one per kWorkPerThread of work, at least one.
inline std::size_t threads_for_work(std::size_t threads, std::size_t tasks, std::size_t work) {
    if (threads == 0) threads = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    const std::size_t worth = std::max<std::size_t>(1, work / kWorkPerThread);
    return std::max<std::size_t>(1, std::min({threads, tasks, worth}));
}

namespace parallel_detail {

// The tasks of one parallel_for call, shared by the calling thread and the kept threads that help it. A
// helper joins only while the job is open; the caller closes it once it finds no task left and waits for
// the helpers inside, so no helper runs a task after the call returns, and a helper still queued then
// finds the job closed and leaves.
class Job {
public:
    Job(std::size_t n, std::function<void(std::size_t)> task) : n_(n), task_(std::move(task)) {}

    // Joins the job unless it is closed, and runs its tasks until none is left.
    void help();
    // Runs the tasks left, closes the job, waits for its helpers and rethrows the first failure.
    void finish();

private:
    void run();

    const std::size_t n_;
    const std::function<void(std::size_t)> task_;
    std::atomic<std::size_t> next_{0};
    std::mutex lock_;
    std::condition_variable helpers_done_;
    std::size_t helpers_ = 0;
    bool closed_ = false;
    std::exception_ptr failure_;
};

// Offers the job to `helpers` of the process's kept threads, started as first needed and kept for later
// calls: starting a thread for each call, and the stack it hands back to the system as it ends (which
// stops every other thread of the process for a moment), cost more than the tasks of a small call.
void offer(const std::shared_ptr<Job> &job, std::size_t helpers);

}  // namespace parallel_detail

// Runs task(i) for every i below n on up to `threads` threads (0: one per hardware thread), the calling
// thread among them. The first exception a task throws is rethrown once every thread has left the tasks.
template <typename Task>
void parallel_for(std::size_t n, std::size_t threads, Task task) {
    if (threads == 0) threads = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    threads = std::min(threads, n);
    if (threads <= 1) {
        for (std::size_t i = 0; i < n; ++i) task(i);
        return;
    }
    auto job = std::make_shared<parallel_detail::Job>(n, [&task](std::size_t i) { task(i); });
    parallel_detail::offer(job, threads - 1);
    job->finish();
}

}  // namespace vorq
