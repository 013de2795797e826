#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/result.h"

namespace nimbrel::platform {

/// A multi-threaded async runtime: a set of worker threads (one per usable CPU by default), each
/// running an io_context of its own, and a separate pool for work that truly blocks (waiting
/// for a child process), so that it never holds a worker.
///
/// A task stays on the worker it was spawned on: everything a connection does, from accept
/// to close, runs on one thread, and handing work between threads (a wake-up, a lock, a
/// cold cache each time) happens only where a task chooses to. New tasks are spread over
/// the workers by executor(). The process shares one (Runtime::shared()); the exit step
/// builds a private one.
///
/// A fault that escapes a handler is written once to standard error, and its worker goes
/// on running the others.
class Runtime {
public:
    /// `workers` 0 means one per CPU.
    explicit Runtime(std::size_t workers = 0, std::size_t blocking_threads = 64);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    /// The first worker's io_context.
    boost::asio::io_context& io() { return *workers_.front()->io; }
    /// The io_context of worker `index` (0 <= index < worker_count()).
    boost::asio::io_context& worker(std::size_t index) { return *workers_[index]->io; }
    /// An executor of the next worker in turn: each call spreads new work to another worker.
    boost::asio::any_io_executor executor();
    /// Pool for blocking calls (waiting for a child process, work that may stall).
    boost::asio::thread_pool& blocking() { return blocking_; }
    /// Number of worker threads.
    std::size_t worker_count() const { return workers_.size(); }

    /// Stops the workers and the blocking pool and joins every thread. Idempotent.
    void shutdown();

    /// True once shutdown() has stopped the workers.
    bool stopped() const { return stopped_.load(); }

    /// True when called from one of this runtime's worker threads.
    bool running_in_this_thread() const;

    /// The process-wide runtime, created on first use and alive until the process ends.
    static Runtime& shared();

    /// Runs `io` on the calling thread until it stops; a fault that escapes a handler is
    /// reported once on standard error and the thread goes on running.
    static void run_worker(boost::asio::io_context& io);

private:
    struct Worker {
        std::unique_ptr<boost::asio::io_context> io;
        std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
        std::unique_ptr<boost::asio::steady_timer> reactor_anchor;
        std::thread thread;
    };

    std::vector<std::unique_ptr<Worker>> workers_;
    boost::asio::thread_pool blocking_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stopped_{false};
};

/// Runs `work` on `runtime`'s blocking pool and resumes the awaiting coroutine on its own
/// executor with what `work` returned. Meant for rare, heavy steps (key generation) that
/// would otherwise hold up every other connection of the calling worker; the handoff costs
/// two thread wake-ups, so common steps stay where they are.
template <typename Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> run_blocking(Runtime& runtime, Work work) {
    using Value = std::invoke_result_t<Work&>;
    auto initiation = [](auto handler, boost::asio::thread_pool* pool, Work job) {
        // The waiting context must not run out of work while the job is elsewhere.
        auto home = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                        boost::asio::execution::outstanding_work.tracked);
        boost::asio::post(*pool, [handler = std::move(handler), job = std::move(job), home]() mutable {
            Value value = job();
            boost::asio::post(home, [handler = std::move(handler), value = std::move(value)]() mutable {
                std::move(handler)(std::move(value));
            });
        });
    };
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(Value)>(
        initiation, boost::asio::use_awaitable, &runtime.blocking(), std::move(work));
}

/// Writes "task {task_name} failed: {why}" to standard error: how a spawned task that ended
/// by a fault or an error is reported.
void report_failed_task(std::string_view task_name, std::string_view why);

/// Spawns a detached coroutine whose unexpected fault is reported on standard error
/// (with `task_name`) instead of vanishing; the fault ends that task only.
void spawn_reporting(boost::asio::any_io_executor executor, boost::asio::awaitable<void> task,
                     std::string task_name);

/// The same for a task that ends with a Status: its error is reported as a fault would be.
void spawn_reporting(boost::asio::any_io_executor executor, boost::asio::awaitable<Status> task,
                     std::string task_name);

}  // namespace nimbrel::platform
