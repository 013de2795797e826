#include "support/proxy_fixture.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <stdexcept>

#include "platform/runtime.h"
#include "platform/tcp_listen.h"
#include "platform/temp_dir.h"

namespace asio = boost::asio;

namespace nimbrel::testing {

std::string expected_bind_failure(std::uint16_t port) {
    asio::io_context io;
    asio::ip::tcp::acceptor listener(io);
    auto listening =
        platform::listen_tcp(listener, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), 1);
    return "failed to bind proxy: " + (listening ? std::string("(the port was free)") : listening.error());
}

void CaptureLog::push(proxy::CaptureEvent event) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    changed_.notify_all();
}

void CaptureLog::finish() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

std::optional<proxy::CaptureEvent> CaptureLog::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [this] { return !events_.empty() || ended_; })) return std::nullopt;
    if (events_.empty()) return std::nullopt;
    auto event = std::move(events_.front());
    events_.pop_front();
    return event;
}

bool CaptureLog::wait_end(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return ended_; });
}

std::vector<proxy::CaptureEvent> CaptureLog::drain() {
    std::lock_guard lock(mutex_);
    std::vector<proxy::CaptureEvent> all(std::make_move_iterator(events_.begin()),
                                         std::make_move_iterator(events_.end()));
    events_.clear();
    return all;
}

model::AppSettings loopback_settings(std::uint32_t max_body_kb) {
    model::AppSettings settings;
    settings.listenAddress = "127.0.0.1";
    settings.port = 0;
    settings.maxBodySizeKb = max_body_kb;
    return settings;
}

namespace {

asio::awaitable<void> collect(proxy::EventReceiver receiver, std::shared_ptr<CaptureLog> log) {
    while (auto event = co_await receiver.receive()) log->push(std::move(*event));
    log->finish();
}

}  // namespace

ProxyFixture::ProxyFixture(model::AppSettings settings, std::shared_ptr<const cert::TrustAnchors> trust)
    : log_(std::make_shared<CaptureLog>()) {
    auto& runtime = platform::Runtime::shared();
    auto [sender, receiver] = proxy::make_capture_channel(runtime.executor());
    auto started = run_on_runtime(proxy::start_proxy(settings, std::move(sender), std::move(trust),
                                                     {runtime, platform::system_temp_dir()}));
    if (!started) throw std::runtime_error("proxy did not start: " + started.error());
    handle_ = std::move(started.value());
    port_ = handle_.local_endpoint().port();
    platform::spawn_reporting(runtime.executor(), collect(std::move(receiver), log_), "test event collector");
}

ProxyFixture::~ProxyFixture() {
    if (handle_) (void)stop();
}

TestSocket ProxyFixture::connect(std::chrono::milliseconds timeout) const {
    return TestSocket::connect(port_, "127.0.0.1", timeout);
}

Result<void> ProxyFixture::stop() {
    if (!handle_) return Result<void>{};
    return proxy::stop_proxy_on_exit(platform::Runtime::shared(), std::move(handle_));
}

}  // namespace nimbrel::testing
