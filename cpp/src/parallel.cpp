// The kept threads that parallel_for hands its tasks to (see parallel.hpp).
#include "vorq/parallel.hpp"

#include <deque>
#include <utility>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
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
            start_thread();
            ++threads_;
        }
        for (std::size_t h = 0; h < helpers; ++h) wake_.notify_one();
    }

private:
    // A kept thread starts with every signal blocked, so that a signal (Ctrl-C among them) is always
    // handled on a thread of the interpreter's and never interrupts a task; the mask is inherited from
    // the starting thread, whose own mask is restored at once.
    void start_thread() {
#ifndef _WIN32
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        try {
            std::thread(&KeptThreads::serve, this).detach();
        } catch (...) {
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
            throw;
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
#else
        std::thread(&KeptThreads::serve, this).detach();
#endif
    }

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

// The process's kept threads; none until first needed, and none again in a child forked after they
// started. A pool the child finds gone is never freed: a lock inside it may be held by a thread the child
// does not have.
std::atomic<KeptThreads *> kept{nullptr};

#ifndef _WIN32
// Run in a forked child, where only async-signal-safe calls are promised: it only marks the pool as
// gone, and the child's first use starts threads of its own. The parent's are never touched again.
void after_fork_in_child() { kept.store(nullptr, std::memory_order_relaxed); }
#endif

KeptThreads &kept_threads() {
#ifndef _WIN32
    static const int registered = pthread_atfork(nullptr, nullptr, &after_fork_in_child);
    (void)registered;
#endif
    KeptThreads *threads = kept.load(std::memory_order_acquire);
    if (threads != nullptr) return *threads;
    // Callers racing to start the pool agree through one exchange: the first wins and the others drop
    // theirs, so no lock is held that a fork could leave locked.
    auto *started = new KeptThreads();
    if (kept.compare_exchange_strong(threads, started, std::memory_order_acq_rel)) return *started;
    delete started;
    return *threads;
}

}  // namespace

void offer(const std::shared_ptr<Job> &job, std::size_t helpers) { kept_threads().offer(job, helpers); }

}  // namespace parallel_detail
}  // namespace vorq
