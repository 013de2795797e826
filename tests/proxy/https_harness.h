#pragma once
// The proxy engine started on loopback for the interception tests, with a private temporary
// directory (so a private CA folder) and a recording consumer of its capture events.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "proxy/capture_event.h"
#include "proxy/events.h"
#include "proxy/proxy.h"
#include "support/http_client.h"
#include "support/scratch.h"
#include "support/tls_peers.h"

namespace nimbrel::cert {
class TrustAnchors;
}

namespace nimbrel::testing {

/// What the recording consumer has seen.
struct InterceptionEventLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<proxy::CaptureEvent> events;
    bool closed = false;
};

/// The engine listening on 127.0.0.1 with a system-chosen port.
class EngineUnderTest {
public:
    explicit EngineUnderTest(std::shared_ptr<const cert::TrustAnchors> trust, std::uint32_t max_body_kb = 512,
                             std::string listen_address = "127.0.0.1");
    ~EngineUnderTest();
    EngineUnderTest(const EngineUnderTest&) = delete;
    EngineUnderTest& operator=(const EngineUnderTest&) = delete;

    std::uint16_t port() const { return port_; }

    /// Waits (bounded) until at least `count` events arrived; returns every event so far.
    std::vector<proxy::CaptureEvent> wait_for_events(
        std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    /// Every event so far.
    std::vector<proxy::CaptureEvent> events();
    /// Waits (bounded) until the channel has closed: the accept loop and every connection and
    /// tunnel have ended.
    bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    /// Stops the accept loop (idempotent).
    void stop();

private:
    std::shared_ptr<InterceptionEventLog> log_;
    proxy::ProxyHandle handle_;
    std::uint16_t port_ = 0;
};

/// The error texts of the Error events, in order.
std::vector<std::string> error_texts(const std::vector<proxy::CaptureEvent>& events);
/// The session events (created and updated), in order.
std::vector<proxy::CaptureEvent> session_events(const std::vector<proxy::CaptureEvent>& events);

/// The engine in a private temporary directory, trusting beside the built-in roots a root of
/// the test's own that issues the certificates of its TLS upstreams.
class InterceptionTest : public ::testing::Test {
protected:
    void SetUp() override;

    /// The engine's own root certificate (PEM), in its CA folder once a CONNECT has created it.
    std::string our_root() const;

    /// A tunnel through the engine to `authority` with TLS up, the engine's certificate checked
    /// against our_root() for 127.0.0.1.
    std::unique_ptr<ProxyTunnelClient> open_intercepted_tunnel(const std::string& authority);

    ScopedTempDir temp_;
    TestAuthority upstream_root_;
    std::unique_ptr<EngineUnderTest> engine_;
};

}  // namespace nimbrel::testing
