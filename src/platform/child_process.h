#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "model/result.h"

namespace nimbrel::platform {

class Runtime;

/// Starts `program` (looked up on PATH) with `arguments` as separate arguments, without a
/// shell and without any quoting of our own, inheriting standard input, output and error,
/// and waits for its exit without blocking a worker of `runtime` (the wait runs on the
/// runtime's blocking pool). There is no time limit.
///
/// Gives the exit code (a child killed by a signal gives 128 + the signal number), or the
/// error text of a failed start or wait: the system's message and code as
/// "{} (os error {})".
boost::asio::awaitable<Result<int>> run_child_process(Runtime& runtime, std::string program,
                                                      std::vector<std::string> arguments);

}  // namespace nimbrel::platform
