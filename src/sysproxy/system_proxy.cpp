#include "sysproxy/system_proxy.h"

#include <exception>

#include "platform/block_on.h"

namespace nimbrel::sysproxy {

boost::asio::awaitable<Result<SystemProxySnapshot, EnableProxyFailure>> enable_system_proxy(
    platform::Registry& registry, std::string host, std::uint16_t port) {
    co_return enable_windows_proxy(registry, host, port);
}

boost::asio::awaitable<Status> restore_system_proxy(platform::Registry& registry,
                                                    SystemProxySnapshot snapshot) {
    co_return restore_windows_proxy(registry, snapshot);
}

Status restore_system_proxy_blocking(platform::Runtime& runtime, platform::Registry& registry,
                                     const SystemProxySnapshot& snapshot) {
    // Waiting on a worker of the same runtime, or on a runtime that no longer runs anything,
    // would wait for ever; the restore awaits nothing, so it runs here with the same result.
    if (runtime.running_in_this_thread() || runtime.io().stopped())
        return restore_windows_proxy(registry, snapshot);
    try {
        return platform::block_on(runtime.executor(), restore_system_proxy(registry, snapshot));
    } catch (...) {
        return make_error(exception_text(std::current_exception()));
    }
}

}  // namespace nimbrel::sysproxy
