#pragma once
// A running proxy engine on 127.0.0.1 with a free port, whose capture events are collected
// for the test to inspect.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/app_records.h"
#include "proxy/capture_event.h"
#include "proxy/events.h"
#include "proxy/proxy.h"
#include "support/http_client.h"
#include "support/run_on_runtime.h"

namespace nimbrel::testing {

/// Events taken off the capture channel by a consumer running on the shared runtime.
class CaptureLog {
public:
    void push(proxy::CaptureEvent event);
    void finish();
    /// The next event not yet taken, waiting up to `timeout`.
    std::optional<proxy::CaptureEvent> next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    /// Waits until the channel has ended (every sender gone).
    bool wait_end(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    /// Events not yet taken, without waiting.
    std::vector<proxy::CaptureEvent> drain();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<proxy::CaptureEvent> events_;
    bool ended_ = false;
};

/// Settings for a test proxy: 127.0.0.1, port 0, the given body limit in KiB.
model::AppSettings loopback_settings(std::uint32_t max_body_kb = 512);

/// The start error of a proxy whose port on 127.0.0.1 something else holds: "failed to bind
/// proxy: " and what the system says to a listener of the proxy's kind there, in the proxy's
/// form of a system error.
std::string expected_bind_failure(std::uint16_t port);

class ProxyFixture {
public:
    explicit ProxyFixture(model::AppSettings settings = loopback_settings(),
                          std::shared_ptr<const cert::TrustAnchors> trust = nullptr);
    ~ProxyFixture();

    /// The bound port.
    std::uint16_t port() const { return port_; }
    /// A new client connection to the proxy.
    TestSocket connect(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    /// The collected capture events.
    CaptureLog& events() { return *log_; }
    /// Stops the accept loop (open connections go on).
    Result<void> stop();

private:
    proxy::ProxyHandle handle_;
    std::shared_ptr<CaptureLog> log_;
    std::uint16_t port_ = 0;
};

}  // namespace nimbrel::testing
