#pragma once
// Runs a coroutine on the shared runtime from a test's own thread and waits for its result.

#include <boost/asio/awaitable.hpp>
#include <utility>

#include "platform/block_on.h"
#include "platform/runtime.h"

namespace nimbrel::testing {

/// Runs `task` on the shared runtime and waits for its result (a fault is rethrown here).
template <typename T>
T run_on_runtime(boost::asio::awaitable<T> task) {
    return platform::block_on(platform::Runtime::shared().executor(), std::move(task));
}

}  // namespace nimbrel::testing
