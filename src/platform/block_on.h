#pragma once
// Running a coroutine to its end from a thread outside the runtime (a program's main thread,
// a test's own thread).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <exception>
#include <future>
#include <memory>
#include <utility>

namespace nimbrel::platform {

namespace block_on_detail {

template <typename T>
boost::asio::awaitable<void> fulfil(boost::asio::awaitable<T> task,
                                    std::shared_ptr<std::promise<T>> promise) {
    promise->set_value(co_await std::move(task));
}

}  // namespace block_on_detail

/// Runs `task` on `executor` and blocks the calling thread (never one of the executor's)
/// until it ends: its value, or its exception rethrown. Unlike co_spawn with use_future,
/// the value need not be default-constructible (a Result).
template <typename T>
T block_on(boost::asio::any_io_executor executor, boost::asio::awaitable<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    boost::asio::co_spawn(std::move(executor), block_on_detail::fulfil(std::move(task), promise),
                          [promise](std::exception_ptr fault) {
                              if (fault) promise->set_exception(fault);
                          });
    return future.get();
}

}  // namespace nimbrel::platform
