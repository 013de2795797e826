#include "proxy/https_harness.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <stdexcept>

#include "cert/trust_anchors.h"
#include "model/app_records.h"
#include "platform/runtime.h"
#include "platform/temp_dir.h"

namespace asio = boost::asio;

namespace nimbrel::testing {

namespace {

asio::awaitable<void> record_events(proxy::EventReceiver receiver,
                                    std::shared_ptr<InterceptionEventLog> log) {
    for (;;) {
        std::optional<proxy::CaptureEvent> event = co_await receiver.receive();
        std::lock_guard lock(log->mutex);
        if (!event) {
            log->closed = true;
            log->changed.notify_all();
            co_return;
        }
        log->events.push_back(std::move(*event));
        log->changed.notify_all();
    }
}

asio::awaitable<void> start_into(model::AppSettings settings, proxy::EventSender events,
                                 std::shared_ptr<const cert::TrustAnchors> trust,
                                 std::optional<Result<proxy::ProxyHandle>>* out) {
    out->emplace(co_await proxy::start_proxy(std::move(settings), std::move(events), std::move(trust),
                                             {platform::Runtime::shared(), platform::system_temp_dir()}));
}

}  // namespace

EngineUnderTest::EngineUnderTest(std::shared_ptr<const cert::TrustAnchors> trust, std::uint32_t max_body_kb,
                                 std::string listen_address)
    : log_(std::make_shared<InterceptionEventLog>()) {
    auto& runtime = platform::Runtime::shared();
    auto [sender, receiver] = proxy::make_capture_channel(runtime.executor());
    platform::spawn_reporting(runtime.executor(), record_events(std::move(receiver), log_), "test event log");
    model::AppSettings settings;
    settings.listenAddress = std::move(listen_address);
    settings.port = 0;
    settings.maxBodySizeKb = max_body_kb;
    std::optional<Result<proxy::ProxyHandle>> started;
    asio::co_spawn(runtime.executor(),
                   start_into(std::move(settings), std::move(sender), std::move(trust), &started),
                   asio::use_future)
        .get();
    if (!started || !started->ok()) {
        throw std::runtime_error("engine did not start: " +
                                 (started ? started->error() : std::string("no result")));
    }
    handle_ = std::move(started->value());
    port_ = handle_.local_endpoint().port();
}

EngineUnderTest::~EngineUnderTest() { stop(); }

void EngineUnderTest::stop() {
    if (!handle_) return;
    (void)proxy::stop_proxy_on_exit(platform::Runtime::shared(), std::move(handle_));
}

std::vector<proxy::CaptureEvent> EngineUnderTest::wait_for_events(std::size_t count,
                                                                  std::chrono::milliseconds timeout) {
    std::unique_lock lock(log_->mutex);
    log_->changed.wait_for(lock, timeout, [&] { return log_->events.size() >= count || log_->closed; });
    return log_->events;
}

std::vector<proxy::CaptureEvent> EngineUnderTest::events() {
    std::lock_guard lock(log_->mutex);
    return log_->events;
}

bool EngineUnderTest::wait_closed(std::chrono::milliseconds timeout) {
    std::unique_lock lock(log_->mutex);
    return log_->changed.wait_for(lock, timeout, [&] { return log_->closed; });
}

std::vector<std::string> error_texts(const std::vector<proxy::CaptureEvent>& events) {
    std::vector<std::string> texts;
    for (const auto& event : events) {
        if (event.kind == proxy::CaptureEvent::Kind::Error) texts.push_back(event.error);
    }
    return texts;
}

std::vector<proxy::CaptureEvent> session_events(const std::vector<proxy::CaptureEvent>& events) {
    std::vector<proxy::CaptureEvent> sessions;
    for (const auto& event : events) {
        if (event.kind != proxy::CaptureEvent::Kind::Error) sessions.push_back(event);
    }
    return sessions;
}

void InterceptionTest::SetUp() {
    auto trust = cert::trust_anchors_with_extra_pem(upstream_root_.cert_pem());
    ASSERT_TRUE(trust.ok()) << trust.error();
    engine_ = std::make_unique<EngineUnderTest>(trust.value());
}

std::string InterceptionTest::our_root() const {
    return read_file_text((temp_.ca_dir() / "ca_cert.pem").string());
}

std::unique_ptr<ProxyTunnelClient> InterceptionTest::open_intercepted_tunnel(const std::string& authority) {
    auto client = std::make_unique<ProxyTunnelClient>(engine_->port());
    auto reply = client->send_connect(authority);
    EXPECT_TRUE(reply && reply->status == 200);
    EXPECT_TRUE(client->start_tls(our_root(), "127.0.0.1")) << client->error();
    return client;
}

}  // namespace nimbrel::testing
