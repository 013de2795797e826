#pragma once
// The trust installation step of install_ca: the system's certificate tool adds the root to
// the current user's trusted root store.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "model/result.h"

namespace nimbrel::platform {
class ChildProcesses;
class Runtime;
class SystemPrograms;
}  // namespace nimbrel::platform

namespace nimbrel::capture {

/// Runs `certutil -user -addstore Root <cert_path>` (each a separate argument) through
/// `processes`, the program where `programs` places the tool, and awaits its exit on
/// `runtime`'s blocking pool, with no time limit. Nothing on exit code 0; otherwise
/// "Failed to execute certutil: {}" (the system's error) when it cannot be located, started or
/// waited for, and "Failed to install CA certificate" for any other exit code.
boost::asio::awaitable<Result<void>> run_certutil(platform::Runtime& runtime,
                                                  platform::ChildProcesses& processes,
                                                  platform::SystemPrograms& programs, std::string cert_path);

}  // namespace nimbrel::capture
