#pragma once
// The system half of child processes, one implementation per system; child_process.cpp
// builds the asynchronous wait on top. Internal to the platform layer.

#include <cstdint>
#include <string>
#include <vector>

#include "model/result.h"

namespace nimbrel::platform::detail {

/// A started child: its process id on POSIX, its process handle on Windows.
using ChildId = std::intptr_t;

/// Starts `program` with `arguments`, inheriting the standard streams and nothing else.
/// Errors: the system's message and code.
Result<ChildId> start_child(const std::string& program, const std::vector<std::string>& arguments);

/// Blocks until the child has ended, releases it and gives its exit code.
Result<int> wait_for_child(ChildId child);

}  // namespace nimbrel::platform::detail
