#pragma once
// A short-lived thread with a stack size of the caller's choosing.

#include <cstddef>
#include <functional>

#include "model/result.h"

namespace nimbrel::platform {

/// Runs `body` on a new thread with a stack of `stack_bytes` and the name `name` (at most 15
/// characters, the POSIX limit), and waits until it has ended. Error: the system's text, in
/// the "{} (os error {})" form, when the thread cannot be created.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const char* name,
                                      const std::function<void()>& body);

}  // namespace nimbrel::platform
