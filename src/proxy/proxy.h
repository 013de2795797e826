#pragma once
// Contract between the proxy engine and its callers (capture control, the exit step, the
// engine driver). The engine owner may add members, but keeps these names and meanings.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "model/app_records.h"
#include "model/result.h"
#include "proxy/events.h"
#include "proxy/failures.h"

namespace nimbrel::cert {
class TrustAnchors;  // upstream trust store (cert/trust_anchors.h)
}

namespace nimbrel::platform {
class Runtime;
class TempDir;
}  // namespace nimbrel::platform

namespace nimbrel::proxy {

namespace detail {
struct AcceptLoopState;
}

/// The one handle of a running proxy: the accept loop's shutdown signal and its completion.
/// Movable, not copyable. Dropping it without stop() ends the accept loop just the same.
class ProxyHandle {
public:
    ProxyHandle() = default;
    ProxyHandle(ProxyHandle&&) noexcept;
    ProxyHandle& operator=(ProxyHandle&&) noexcept;
    ~ProxyHandle();

    /// Sends the shutdown signal and waits for the accept loop to end. Consumes the handle.
    /// Error: "proxy task failed: {}" when the accept loop ended abnormally.
    boost::asio::awaitable<Result<void>> stop();

    /// The address the listener actually bound (the real port when port 0 was asked for).
    boost::asio::ip::tcp::endpoint local_endpoint() const;

    explicit operator bool() const { return state_ != nullptr; }

private:
    friend struct ProxyHandleAccess;
    std::shared_ptr<detail::AcceptLoopState> state_;
};

/// What a proxy run works with besides its settings, handed down by its owner. Both objects
/// outlive the run.
struct ProxyServices {
    /// The runtime whose workers accept and serve the connections.
    platform::Runtime& runtime;
    /// The temporary directory that holds the CA folder.
    const platform::TempDir& temp_dir;
};

/// Binds the listener on the settings' listenAddress and port and spawns the accept loop on
/// `services.runtime`. Error: "failed to bind proxy: {}"; on failure `events` is dropped.
/// `trust` is the upstream trust store (the built-in roots in the product).
boost::asio::awaitable<Result<ProxyHandle>> start_proxy(model::AppSettings settings, EventSender events,
                                                        std::shared_ptr<const cert::TrustAnchors> trust,
                                                        ProxyServices services);

/// The listener's bind text: "[host]:port" for a bare IPv6 literal, else "host:port".
std::string format_host_port(std::string_view host, std::uint16_t port);

/// Runs handle.stop() to completion on `runtime`, blocking the calling thread (which must
/// not be a worker of an async runtime).
Result<void> stop_proxy_on_exit(platform::Runtime& runtime, ProxyHandle handle);

}  // namespace nimbrel::proxy
