#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "model/result.h"
#include "platform/registry.h"
#include "platform/runtime.h"
#include "sysproxy/snapshot.h"
#include "sysproxy/windows_settings.h"

namespace nimbrel::sysproxy {

/// Switches the system proxy in `registry` (which must outlive the operation) to host:port.
/// Awaits nothing: the registry work runs, blocking, on the thread that resumes the awaiting
/// coroutine. See EnableProxyFailure for when a failure still carries the snapshot. `host` is
/// used as given (see system_proxy_host()).
boost::asio::awaitable<Result<SystemProxySnapshot, EnableProxyFailure>> enable_system_proxy(
    platform::Registry& registry, std::string host, std::uint16_t port);

/// Puts a snapshot's values back into `registry`. Awaits nothing, like enable_system_proxy().
boost::asio::awaitable<Status> restore_system_proxy(platform::Registry& registry,
                                                    SystemProxySnapshot snapshot);

/// Runs restore_system_proxy() to completion on `runtime`, blocking the calling thread, and
/// returns its result. Meant for the exit step on the main thread; called from one of the
/// runtime's own workers (or with the runtime already stopped) it runs the restore directly
/// on the calling thread instead of waiting for a task that could never run.
Status restore_system_proxy_blocking(platform::Runtime& runtime, platform::Registry& registry,
                                     const SystemProxySnapshot& snapshot);

}  // namespace nimbrel::sysproxy
