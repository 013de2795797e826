#pragma once
// How a command-line program (the engine driver) is asked to stop from outside.

namespace nimbrel::platform {

/// Prepares the process to be asked to stop. Called at the start of main, before any other
/// thread exists: on POSIX it blocks SIGINT and SIGTERM for every thread started afterwards,
/// so that only wait_for_stop_request() takes them; on Windows it installs a console control
/// handler and starts watching standard input.
void prepare_stop_requests();

/// Blocks until the process is asked to stop: SIGINT or SIGTERM on POSIX; on Windows a
/// console control event (Ctrl+C, Ctrl+Break, the console closing, log-off, shut-down) or the
/// end of standard input, since a console program gets no signals there (under Wine neither).
void wait_for_stop_request();

}  // namespace nimbrel::platform
