#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace nimbrel::platform {

/// A multi-threaded async runtime: one io_context run by a set of worker threads (one per
/// CPU by default) and a separate pool for blocking work such as name resolution, so that a
/// slow lookup never holds a worker. The process shares one (Runtime::shared()); the exit
/// step builds a private one.
class Runtime {
public:
    /// `workers` 0 means one per CPU.
    explicit Runtime(std::size_t workers = 0, std::size_t blocking_threads = 64);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    /// The io_context the workers run.
    boost::asio::io_context& io() { return io_; }
    /// Executor of the worker threads.
    boost::asio::any_io_executor executor() { return io_.get_executor(); }
    /// Pool for blocking calls (resolution, file and registry work that may stall).
    boost::asio::thread_pool& blocking() { return blocking_; }
    /// Number of worker threads.
    std::size_t worker_count() const { return threads_.size(); }

    /// Stops the workers and the blocking pool and joins every thread. Idempotent.
    void shutdown();

    /// True when called from one of this runtime's worker threads.
    bool running_in_this_thread() const;

    /// The process-wide runtime, created on first use and alive until the process ends.
    static Runtime& shared();

    /// Runs `io` on the calling thread until it stops; a fault that escapes a handler is
    /// reported once on standard error and the thread goes on running.
    static void run_worker(boost::asio::io_context& io);

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    boost::asio::thread_pool blocking_;
    std::vector<std::thread> threads_;
    bool stopped_ = false;
};

/// Spawns a detached coroutine whose unexpected fault is reported on standard error
/// (with `task_name`) instead of vanishing; the fault ends that task only.
void spawn_reporting(boost::asio::any_io_executor executor, boost::asio::awaitable<void> task,
                     std::string task_name);

}  // namespace nimbrel::platform
