#pragma once
// Runs a coroutine on the shared runtime from a test's own thread and waits for its result.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <exception>
#include <future>
#include <memory>

#include "platform/runtime.h"

namespace nimbrel::testing {

namespace detail {
template <typename T>
boost::asio::awaitable<void> fulfil(boost::asio::awaitable<T> task,
                                    std::shared_ptr<std::promise<T>> promise) {
    promise->set_value(co_await std::move(task));
}
}  // namespace detail

/// Runs `task` on the shared runtime and waits for its result (a fault is rethrown here).
template <typename T>
T run_on_runtime(boost::asio::awaitable<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    boost::asio::co_spawn(platform::Runtime::shared().executor(), detail::fulfil(std::move(task), promise),
                          [promise](std::exception_ptr fault) {
                              if (fault) promise->set_exception(fault);
                          });
    return future.get();
}

}  // namespace nimbrel::testing
