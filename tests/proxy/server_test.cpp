// Starting, stopping and dropping the engine.

#include <gtest/gtest.h>

#include "platform/runtime.h"
#include "platform/temp_dir.h"
#include "support/proxy_fixture.h"
#include "support/upstream_server.h"

using namespace nimbrel;
using namespace nimbrel::testing;
using namespace std::chrono_literals;

namespace {

Result<proxy::ProxyHandle> start(model::AppSettings settings, proxy::EventSender sender) {
    return run_on_runtime(proxy::start_proxy(std::move(settings), std::move(sender), nullptr,
                                             {platform::Runtime::shared(), platform::system_temp_dir()}));
}

boost::asio::awaitable<void> drain(proxy::EventReceiver receiver, std::shared_ptr<CaptureLog> log) {
    while (auto event = co_await receiver.receive()) log->push(std::move(*event));
    log->finish();
}

std::shared_ptr<CaptureLog> collect(proxy::EventReceiver receiver) {
    auto log = std::make_shared<CaptureLog>();
    platform::spawn_reporting(platform::Runtime::shared().executor(), drain(std::move(receiver), log),
                              "test drain");
    return log;
}

bool can_connect(std::uint16_t port, const std::string& host = "127.0.0.1") {
    return TestSocket::connect(port, host, 2s).valid();
}

}  // namespace

TEST(StartProxy, PortZeroListensOnAFreePortAndShowsIt) {
    ProxyFixture proxy;
    ASSERT_NE(proxy.port(), 0);
    auto client = proxy.connect();
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto reply = client.read_message(MessageKind::Response);
    ASSERT_TRUE(reply);
    if (reply->status == 200) {  // the helper page names the proxy's address
        EXPECT_NE(reply->body.find("127.0.0.1:" + std::to_string(proxy.port())), std::string::npos)
            << reply->body;
    }
}

TEST(StartProxy, BindFailuresAreReportedAndCloseTheChannel) {
    ProxyFixture running;
    struct Case {
        const char* name;
        std::string address;
        std::uint16_t port;
        std::string expected_prefix;
    };
    const std::vector<Case> cases = {
        {"port in use", "127.0.0.1", running.port(), expected_bind_failure(running.port())},
        {"unknown name", "nonexistent.invalid", 0, "failed to bind proxy: "},
        {"empty host", "", 0, "failed to bind proxy: "},
        {"not a local address", "192.0.2.1", 0, "failed to bind proxy: "},
    };
    for (const auto& c : cases) {
        auto [sender, receiver] = proxy::make_capture_channel(platform::Runtime::shared().executor());
        auto log = collect(std::move(receiver));
        model::AppSettings settings = loopback_settings();
        settings.listenAddress = c.address;
        settings.port = c.port;
        auto started = start(settings, std::move(sender));
        ASSERT_FALSE(started.ok()) << c.name;
        EXPECT_EQ(started.error().rfind(c.expected_prefix, 0), 0u) << c.name << ": " << started.error();
        EXPECT_TRUE(log->wait_end(5s)) << c.name;
    }
}

TEST(StartProxy, Ipv6WildcardAndLoopbackBind) {
    for (std::string address : {"::1", "[::1]", "::"}) {
        auto [sender, receiver] = proxy::make_capture_channel(platform::Runtime::shared().executor());
        auto log = collect(std::move(receiver));
        model::AppSettings settings = loopback_settings();
        settings.listenAddress = address;
        auto started = start(settings, std::move(sender));
        if (!started.ok() && started.error().find("Cannot assign") != std::string::npos)
            GTEST_SKIP() << "no IPv6";
        ASSERT_TRUE(started.ok()) << address << ": " << started.error();
        EXPECT_TRUE(started->local_endpoint().address().is_v6()) << address;
        EXPECT_TRUE(can_connect(started->local_endpoint().port(), "::1")) << address;
        EXPECT_TRUE(proxy::stop_proxy_on_exit(platform::Runtime::shared(), std::move(started.value())).ok());
        EXPECT_TRUE(log->wait_end(5s));
    }
}

TEST(StopProxy, StopEndsOnlyTheAcceptLoop) {
    UpstreamServer upstream(UpstreamServer::fixed("text/plain", "still here"));
    ProxyFixture proxy;
    auto open = proxy.connect();
    ASSERT_TRUE(open.valid());
    const std::string request =
        "GET http://127.0.0.1:" + std::to_string(upstream.port()) + "/ HTTP/1.1\r\nHost: x\r\n\r\n";
    // An answered exchange shows that the accept loop has handed the connection over.
    auto first = open.exchange(request, MessageKind::Response);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, "still here");
    ASSERT_TRUE(proxy.stop().ok());
    EXPECT_FALSE(can_connect(proxy.port()));

    // The open connection goes on serving, and its events still arrive.
    auto reply = open.exchange(request, MessageKind::Response);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "still here");
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(proxy.events().next()) << i;
    EXPECT_FALSE(proxy.events().wait_end(100ms));  // the open connection still holds a sender
    open.close();
    EXPECT_TRUE(proxy.events().wait_end(5s));
}

TEST(StopProxy, DroppingTheHandleEndsTheAcceptLoopToo) {
    auto [sender, receiver] = proxy::make_capture_channel(platform::Runtime::shared().executor());
    auto log = collect(std::move(receiver));
    std::uint16_t port;
    {
        auto started = start(loopback_settings(), std::move(sender));
        ASSERT_TRUE(started.ok());
        port = started->local_endpoint().port();
        EXPECT_TRUE(can_connect(port));
    }
    EXPECT_TRUE(log->wait_end(5s));
    EXPECT_FALSE(can_connect(port));
}

TEST(StopProxy, BlockingStopOnAPrivateRuntime) {
    auto [sender, receiver] = proxy::make_capture_channel(platform::Runtime::shared().executor());
    auto log = collect(std::move(receiver));
    auto started = start(loopback_settings(), std::move(sender));
    ASSERT_TRUE(started.ok());
    const auto port = started->local_endpoint().port();
    platform::Runtime exit_runtime(2, 2);
    EXPECT_TRUE(proxy::stop_proxy_on_exit(exit_runtime, std::move(started.value())).ok());
    EXPECT_FALSE(can_connect(port));
    EXPECT_TRUE(log->wait_end(5s));
    // Stopping an empty handle is a no-op.
    EXPECT_TRUE(proxy::stop_proxy_on_exit(exit_runtime, proxy::ProxyHandle()).ok());
}
