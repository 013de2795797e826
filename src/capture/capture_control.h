#pragma once
// Starting and stopping a capture.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "model/app_records.h"
#include "model/result.h"
#include "platform/facilities.h"

namespace nimbrel::platform {
class Runtime;
}  // namespace nimbrel::platform

namespace nimbrel::cert {
class TrustAnchors;
}

namespace nimbrel::capture {

class AppState;
class EventSink;

/// What a capture start or stop works with besides the state.
struct CaptureServices {
    std::shared_ptr<EventSink> sink;
    /// The shared runtime; the consumer runs on its workers.
    platform::Runtime* runtime = nullptr;
    /// Upstream trust store handed to the proxy.
    std::shared_ptr<const cert::TrustAnchors> trust_anchors;
    /// The registry of the system-proxy switch and the temporary directory of the recovery
    /// marker (and the rest of the machine's facilities).
    platform::Facilities facilities;
};

/// Starts a capture: binds the proxy, spawns its consumer, switches the system proxy when
/// autoEnableSystemProxy is set (snapshot and recovery marker), records "running" and emits
/// "capture://status-changed". A start that finds a capture running returns the status
/// unchanged. Errors: "failed to bind proxy: {}" (nothing changed), the poisoned-lock text.
boost::asio::awaitable<Result<model::AppStatus>> start_capture(std::shared_ptr<AppState> state,
                                                               CaptureServices services);

/// Stops the accept loop of a running capture, restores a held snapshot (removing the marker
/// after a successful restore), records "stopped" and emits "capture://status-changed".
/// Error: the poisoned-lock text.
boost::asio::awaitable<Result<model::AppStatus>> stop_capture(std::shared_ptr<AppState> state,
                                                              CaptureServices services);

}  // namespace nimbrel::capture
