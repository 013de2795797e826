#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "model/result.h"

namespace nimbrel::platform {

class Runtime;

/// Starts programs and waits for their exit. Behind an interface so that tests can stand in
/// for the system's tools.
class ChildProcesses {
public:
    virtual ~ChildProcesses() = default;

    /// Starts `program` with `arguments` as separate arguments, without a shell, inheriting
    /// standard input, output and error and no other handle or descriptor, and waits for its
    /// exit without blocking a worker of `runtime` (the wait runs on the runtime's blocking
    /// pool). There is no time limit.
    ///
    /// Gives the exit code (a child killed by a signal gives 128 + the signal number), or the
    /// error text of a failed start or wait: the system's message and code as
    /// "{} (os error {})".
    virtual boost::asio::awaitable<Result<int>> run(Runtime& runtime, std::string program,
                                                    std::vector<std::string> arguments) = 0;
};

/// The child processes of this machine. On POSIX a program named without a slash is looked up
/// on PATH and each argument reaches the child as given. On Windows the program must be named
/// by its full path (SystemPrograms gives the system's tools so): it is passed to
/// CreateProcessW as the application name, so that no search order chooses what runs, and any
/// other name is refused with the system's "bad path name" error; the command line holds the
/// program quoted and the arguments quoted by the C runtime's rules (windows_command_line()),
/// and the child gets no console window.
ChildProcesses& system_child_processes();

}  // namespace nimbrel::platform
