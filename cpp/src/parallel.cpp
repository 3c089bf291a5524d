// The kept threads that parallel_for hands its tasks to (see parallel.hpp).
#include "vorq/parallel.hpp"

#include <deque>
#include <utility>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace vorq {
namespace parallel_detail {

void Job::run() {
    for (std::size_t i = next_++; i < n_; i = next_++) {
        try {
            task_(i);
        } catch (...) {
            std::lock_guard<std::mutex> hold(lock_);
            if (!failure_) failure_ = std::current_exception();
        }
    }
}

void Job::help() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (closed_) return;
        ++helpers_;
    }
    run();
    std::lock_guard<std::mutex> hold(lock_);
    if (--helpers_ == 0) helpers_done_.notify_all();
}

void Job::finish() {
    run();
    std::unique_lock<std::mutex> hold(lock_);
    closed_ = true;
    helpers_done_.wait(hold, [this] { return helpers_ == 0; });
    if (failure_) std::rethrow_exception(failure_);
}

namespace {

// Threads kept waiting for jobs, as many as the most helpers one call has asked for. They are never
// stopped: they wait without cost, and the process ends them as it exits.
class KeptThreads {
public:
    void offer(const std::shared_ptr<Job> &job, std::size_t helpers) {
        std::lock_guard<std::mutex> hold(lock_);
        for (std::size_t h = 0; h < helpers; ++h) queue_.push_back(job);
        while (threads_ < helpers) {
            std::thread(&KeptThreads::serve, this).detach();
            ++threads_;
        }
        for (std::size_t h = 0; h < helpers; ++h) wake_.notify_one();
    }

private:
    void serve() {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock<std::mutex> hold(lock_);
                wake_.wait(hold, [this] { return !queue_.empty(); });
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            job->help();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> queue_;
    std::size_t threads_ = 0;
};

std::atomic<KeptThreads *> kept{nullptr};

#ifndef _WIN32
// A forked child holds none of its parent's threads, and perhaps a lock one of them held: it starts
// threads of its own. The parent's are left as they were, never touched again.
void after_fork_in_child() { kept.store(new KeptThreads()); }
#endif

KeptThreads &kept_threads() {
    static const bool started = [] {
        kept.store(new KeptThreads());
#ifndef _WIN32
        pthread_atfork(nullptr, nullptr, &after_fork_in_child);
#endif
        return true;
    }();
    (void)started;
    return *kept.load();
}

}  // namespace

void offer(const std::shared_ptr<Job> &job, std::size_t helpers) { kept_threads().offer(job, helpers); }

}  // namespace parallel_detail
}  // namespace vorq
