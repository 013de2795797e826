#include "platform/runtime.h"

#include <boost/asio/co_spawn.hpp>
#include <cstdio>
#include <exception>

namespace nimbrel::platform {

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : io_(static_cast<int>(workers == 0 ? std::max(1u, std::thread::hardware_concurrency()) : workers)),
      guard_(boost::asio::make_work_guard(io_)),
      blocking_(blocking_threads == 0 ? 1 : blocking_threads) {
    std::size_t count = workers == 0 ? std::max(1u, std::thread::hardware_concurrency()) : workers;
    threads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        threads_.emplace_back([this] { run_worker(io_); });
    }
}

void Runtime::run_worker(boost::asio::io_context& io) {
    // A handler that throws leaves run() on this thread; the fault ends only the work that
    // threw, and the thread goes back to serving the others.
    for (;;) {
        try {
            io.run();
            return;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "runtime worker: unexpected fault in a handler: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "runtime worker: unexpected fault in a handler\n");
        }
    }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
    if (stopped_) return;
    stopped_ = true;
    guard_.reset();
    io_.stop();
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    blocking_.stop();
    blocking_.join();
}

bool Runtime::running_in_this_thread() const {
    for (const auto& thread : threads_) {
        if (thread.get_id() == std::this_thread::get_id()) return true;
    }
    return false;
}

Runtime& Runtime::shared() {
    // Never destroyed: tasks still running at exit end with the process.
    static Runtime* runtime = new Runtime();
    return *runtime;
}

void spawn_reporting(boost::asio::any_io_executor executor, boost::asio::awaitable<void> task,
                     std::string task_name) {
    boost::asio::co_spawn(executor, std::move(task), [name = std::move(task_name)](std::exception_ptr fault) {
        if (!fault) return;
        try {
            std::rethrow_exception(fault);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "task %s failed: %s\n", name.c_str(), e.what());
        } catch (...) {
            std::fprintf(stderr, "task %s failed: unknown fault\n", name.c_str());
        }
    });
}

}  // namespace nimbrel::platform
