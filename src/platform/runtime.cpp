#include "platform/runtime.h"

#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <exception>

#include "model/result.h"
#include "platform/diagnostics.h"

namespace nimbrel::platform {

namespace {

// The CPUs this process may run on: a process pinned to two CPUs gets two workers, not one
// per CPU of the machine fighting over those two.
std::size_t usable_cpus() {
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<std::size_t>(count);
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t worker_count_for(std::size_t asked) { return asked == 0 ? usable_cpus() : asked; }

}  // namespace

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : blocking_(blocking_threads == 0 ? 1 : blocking_threads) {
    const std::size_t count = worker_count_for(workers);
    workers_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto worker = std::make_unique<Worker>();
        // One thread runs each context: the hint lets Asio skip the wake-ups of other threads.
        worker->io = std::make_unique<boost::asio::io_context>(1);
        worker->guard =
            std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
                worker->io->get_executor());
        // A context without an I/O object of its own (the one running the capture-event
        // consumer, say) idles on a condition variable, and every event posted to it costs
        // futex calls on both threads. A timer gives it the reactor: it then idles in epoll,
        // and a wake-up from another thread is one interrupt.
#ifndef _WIN32
        // (On Windows a context always waits on its completion port; a timer there would only
        // start the timer thread each context keeps, which Wine does not always wake to stop.)
        worker->reactor_anchor = std::make_unique<boost::asio::steady_timer>(*worker->io);
#endif
        workers_.push_back(std::move(worker));
    }
    for (auto& worker : workers_) {
        boost::asio::io_context* io = worker->io.get();
        worker->thread = std::thread([io] { run_worker(*io); });
    }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::run_worker(boost::asio::io_context& io) {
    // A handler that throws leaves run() through this thread only; the context itself stays
    // usable, so the worker reports the fault and goes back to the other handlers.
    for (;;) {
        try {
            io.run();
            return;
        } catch (...) {
            write_diagnostic_line("runtime worker: unexpected fault in a handler: ",
                                  exception_text(std::current_exception()));
        }
    }
}

boost::asio::any_io_executor Runtime::executor() {
    const std::size_t index = next_.fetch_add(1, std::memory_order_relaxed) % workers_.size();
    return workers_[index]->io->get_executor();
}

void Runtime::shutdown() {
    if (stopped_.exchange(true)) return;
    for (auto& worker : workers_) {
        worker->guard->reset();
        worker->io->stop();
    }
    for (auto& worker : workers_) {
        if (worker->thread.joinable() && worker->thread.get_id() != std::this_thread::get_id()) {
            worker->thread.join();
        }
    }
    blocking_.stop();
    blocking_.join();
}

bool Runtime::running_in_this_thread() const {
    const auto self = std::this_thread::get_id();
    return std::any_of(workers_.begin(), workers_.end(),
                       [self](const auto& worker) { return worker->thread.get_id() == self; });
}

Runtime& Runtime::shared() {
    // Never destroyed: tasks still running at exit end with the process.
    static Runtime* runtime = new Runtime();
    return *runtime;
}

void report_failed_task(std::string_view task_name, std::string_view why) {
    write_diagnostic_line("task ", task_name, " failed: ", why);
}

void spawn_reporting(boost::asio::any_io_executor executor, boost::asio::awaitable<void> task,
                     std::string task_name) {
    boost::asio::co_spawn(executor, std::move(task), [name = std::move(task_name)](std::exception_ptr fault) {
        if (fault) report_failed_task(name, exception_text(fault));
    });
}

void spawn_reporting(boost::asio::any_io_executor executor, boost::asio::awaitable<Status> task,
                     std::string task_name) {
    boost::asio::co_spawn(executor, std::move(task),
                          [name = std::move(task_name)](std::exception_ptr fault, Status status) {
                              if (fault) {
                                  report_failed_task(name, exception_text(fault));
                              } else if (!status) {
                                  report_failed_task(name, status.error());
                              }
                          });
}

}  // namespace nimbrel::platform
