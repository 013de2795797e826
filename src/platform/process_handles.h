#pragma once
// What the process holds open of the system's objects, counted: for checks that work which
// has ended gave back everything it took (a connection's socket, a wait's event, a thread).

#include <cstddef>
#include <optional>

namespace nimbrel::platform {

/// The handles the process holds open now: on POSIX its file descriptors (the entries of
/// /proc/self/fd), on Windows its handles of every kind (files, sockets, threads, events,
/// timers, completion ports...). nullopt where the system does not tell.
std::optional<std::size_t> open_handle_count();

/// The threads of the process now (the entries of /proc/self/task on Linux, the system's
/// thread list on Windows). nullopt where the system does not tell.
std::optional<std::size_t> thread_count();

}  // namespace nimbrel::platform
