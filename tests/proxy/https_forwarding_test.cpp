// Intercepted HTTPS end to end on loopback: a real TLS client that trusts the proxy's root,
// the engine, and a TLS upstream whose root the engine trusts through an extra anchor.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cert/authority.h"
#include "cert/trust_anchors.h"
#include "proxy/https_harness.h"
#include "support/tls_peers.h"

namespace nimbrel::proxy {
namespace {

using testing::HttpMessage;
using testing::ProxyTunnelClient;
using testing::TestAuthority;
using testing::TlsUpstream;
using Kind = CaptureEvent::Kind;

std::optional<std::string> header_value(const model::HeaderList& headers, std::string_view name) {
    for (const auto& header : headers) {
        if (header.name == name) return header.value;
    }
    return std::nullopt;
}

class HttpsInterception : public testing::InterceptionTest {
protected:
    TlsUpstream::Options upstream_options(bool ipv6 = false) const {
        TlsUpstream::Options options;
        options.identity = upstream_root_.issue({"localhost", "127.0.0.1", "::1"});
        options.ipv6 = ipv6;
        options.both_loopbacks = !ipv6;
        return options;
    }
};

TEST_F(HttpsInterception, SeveralRequestsInOneTunnelAreForwardedAndRecordedInOrder) {
    TlsUpstream upstream(upstream_options());
    const std::string port = std::to_string(upstream.port());
    ProxyTunnelClient client(engine_->port());

    auto reply = client.send_connect("127.0.0.1:" + port);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->header("connection"), "keep-alive");
    EXPECT_FALSE(reply->header("content-type").has_value());
    EXPECT_TRUE(reply->body.empty());

    // The root exists once the CONNECT has been answered; the forged certificate chains to it.
    ASSERT_TRUE(client.start_tls(our_root(), "127.0.0.1")) << client.error();
    EXPECT_EQ(client.tls().peer_names(), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(client.tls().peer_issuer_common_name(), "Nimbrel Capture Root CA");
    const std::string remote = client.connection().local_address();

    auto first = client.tls().exchange(testing::http_request("GET", "/a?b=1", "wrong.example"));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, "upstream saw GET /a?b=1");

    auto second = client.tls().exchange(testing::http_request("POST", "/submit", "wrong.example", "{\"k\":1}",
                                                              "Content-Type: application/json\r\n"));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->body, "upstream saw POST /submit");

    auto third = client.tls().exchange(testing::http_request("DELETE", "/items/7", "127.0.0.1"));
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(third->body, "upstream saw DELETE /items/7");

    // Upstream: origin form, HTTP/1.1, Host rebuilt from the CONNECT, a fresh connection each.
    auto received = upstream.received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].start_line, "GET /a?b=1 HTTP/1.1");
    EXPECT_EQ(received[1].start_line, "POST /submit HTTP/1.1");
    EXPECT_EQ(received[1].body, "{\"k\":1}");
    EXPECT_EQ(received[2].start_line, "DELETE /items/7 HTTP/1.1");
    for (const auto& request : received) {
        EXPECT_EQ(request.header_count("host"), 1u);
        EXPECT_EQ(request.header("host"), "127.0.0.1:" + port);
    }
    EXPECT_EQ(upstream.connections(), 3u);
    EXPECT_EQ(upstream.server_names(), std::vector<std::string>(3, ""));  // no SNI for an IP address

    auto events = engine_->wait_for_events(6);
    ASSERT_EQ(events.size(), 6u);
    const std::vector<std::string> paths = {"/a?b=1", "/submit", "/items/7"};
    const std::vector<std::string> bodies = {"upstream saw GET /a?b=1", "upstream saw POST /submit",
                                             "upstream saw DELETE /items/7"};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& created = events[2 * i];
        const auto& updated = events[2 * i + 1];
        ASSERT_EQ(created.kind, Kind::SessionCreated) << i;
        ASSERT_EQ(updated.kind, Kind::SessionUpdated) << i;
        EXPECT_EQ(created.session.id, updated.session.id);
        for (const auto* record : {&created.session, &updated.session}) {
            EXPECT_EQ(record->scheme, "HTTPS");
            EXPECT_TRUE(record->decrypted);
            EXPECT_EQ(record->host, "127.0.0.1");
            EXPECT_EQ(record->path, paths[i]);
            EXPECT_EQ(record->url, "https://127.0.0.1" + paths[i]);
            EXPECT_EQ(record->remoteAddress, remote);
            EXPECT_FALSE(record->error.has_value());
        }
        EXPECT_FALSE(created.session.status.has_value());
        EXPECT_FALSE(created.session.durationMs.has_value());
        EXPECT_EQ(created.session.responseBodyKind, "empty");
        EXPECT_EQ(updated.session.status, 200);
        EXPECT_TRUE(updated.session.durationMs.has_value());
        EXPECT_EQ(updated.session.responseBody, bodies[i]);
        EXPECT_EQ(updated.session.responseBodyKind, "text");
    }
    // The record keeps the client's own Host, not the one sent upstream.
    EXPECT_EQ(header_value(events[0].session.requestHeaders, "host"), "wrong.example");
    // The first form describes the request.
    EXPECT_EQ(events[2].session.contentType, "application/json");
    EXPECT_EQ(events[2].session.requestBody, "{\"k\":1}");
    EXPECT_EQ(events[2].session.requestBodyKind, "json");
    EXPECT_EQ(events[2].session.size, 7u);
}

TEST_F(HttpsInterception, AClientClosingBetweenRequestsEndsItsTunnelQuietly) {
    TlsUpstream upstream(upstream_options());
    {
        // Closes the TCP connection without a TLS close_notify, as many clients do.
        ProxyTunnelClient client(engine_->port());
        ASSERT_TRUE(client.send_connect("127.0.0.1:" + std::to_string(upstream.port())).has_value());
        ASSERT_TRUE(client.start_tls(our_root(), "127.0.0.1")) << client.error();
        ASSERT_TRUE(client.tls().exchange(testing::http_request("GET", "/once", "x")).has_value());
    }
    engine_->stop();
    ASSERT_TRUE(engine_->wait_closed());
    auto events = engine_->events();
    EXPECT_EQ(events.size(), 2u);
    EXPECT_TRUE(testing::error_texts(events).empty());
}

TEST_F(HttpsInterception, ClientHelloSentInTheSameWriteAsTheConnectHead) {
    TlsUpstream upstream(upstream_options());
    ASSERT_TRUE(cert::load_or_create_root_ca(temp_.ca_dir()).ok());
    ProxyTunnelClient client(engine_->port());
    ASSERT_TRUE(client.open("127.0.0.1:" + std::to_string(upstream.port()), our_root(), "127.0.0.1",
                            /*hello_with_connect=*/true))
        << client.error();
    for (int i = 0; i < 3; ++i) {
        auto reply = client.tls().exchange(testing::http_request("GET", "/n/" + std::to_string(i), "x"));
        ASSERT_TRUE(reply.has_value()) << i;
        EXPECT_EQ(reply->body, "upstream saw GET /n/" + std::to_string(i));
    }
    auto events = engine_->wait_for_events(6);
    EXPECT_EQ(testing::session_events(events).size(), 6u);
    EXPECT_TRUE(testing::error_texts(events).empty());
}

TEST_F(HttpsInterception, DnsNameIsTheServerNameOnBothSides) {
    TlsUpstream upstream(upstream_options());
    const std::string port = std::to_string(upstream.port());
    ProxyTunnelClient client(engine_->port());
    ASSERT_TRUE(client.send_connect("LocalHost:" + port).has_value());
    ASSERT_TRUE(client.start_tls(our_root(), "localhost")) << client.error();
    EXPECT_EQ(client.tls().peer_names(), std::vector<std::string>{"localhost"});
    auto reply = client.tls().exchange(testing::http_request("GET", "/dns", "localhost"));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 200);
    auto received = upstream.received();
    ASSERT_EQ(received.size(), 1u);
    // The CONNECT host goes upstream as written; the certificate is issued for its lower case.
    EXPECT_EQ(received[0].header("host"), "LocalHost:" + port);
    EXPECT_EQ(upstream.server_names(), std::vector<std::string>{"LocalHost"});
    auto events = engine_->wait_for_events(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].session.host, "LocalHost");
    EXPECT_EQ(events[1].session.url, "https://LocalHost/dns");
}

TEST_F(HttpsInterception, Ipv6LiteralAuthority) {
    TlsUpstream upstream(upstream_options(/*ipv6=*/true));
    const std::string port = std::to_string(upstream.port());
    ProxyTunnelClient client(engine_->port());
    ASSERT_TRUE(client.send_connect("[::1]:" + port).has_value());
    ASSERT_TRUE(client.start_tls(our_root(), "::1")) << client.error();
    EXPECT_EQ(client.tls().peer_names(), std::vector<std::string>{"::1"});
    auto reply = client.tls().exchange(testing::http_request("GET", "/six", "[::1]"));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 200);
    auto received = upstream.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].header("host"), "[::1]:" + port);
    auto events = engine_->wait_for_events(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].session.host, "::1");
    EXPECT_EQ(events[1].session.status, 200);
}

TEST_F(HttpsInterception, TargetsInsideTheTunnelGoToTheConnectHostInOriginForm) {
    TlsUpstream upstream(upstream_options());
    const std::string port = std::to_string(upstream.port());
    ProxyTunnelClient client(engine_->port());
    ASSERT_TRUE(client.send_connect("127.0.0.1:" + port).has_value());
    ASSERT_TRUE(client.start_tls(our_root(), "127.0.0.1")) << client.error();

    struct Case {
        std::string request;
        std::string upstream_line;
        std::string recorded_path;
    };
    const Case cases[] = {
        {"GET https://elsewhere.example:9/x?y=2 HTTP/1.1\r\nHost: elsewhere.example\r\n\r\n",
         "GET /x?y=2 HTTP/1.1", "/x?y=2"},
        {"GET other.example:1 HTTP/1.1\r\nHost: other.example\r\n\r\n", "GET / HTTP/1.1", "/"},
        {"GET /ten HTTP/1.0\r\nHost: x\r\nConnection: keep-alive\r\n\r\n", "GET /ten HTTP/1.1", "/ten"},
    };
    for (const auto& c : cases) {
        auto reply = client.tls().exchange(c.request);
        ASSERT_TRUE(reply.has_value()) << c.request;
        EXPECT_EQ(reply->status, 200) << c.request;
    }
    auto received = upstream.received();
    ASSERT_EQ(received.size(), std::size(cases));
    auto events = engine_->wait_for_events(2 * std::size(cases));
    ASSERT_EQ(events.size(), 2 * std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(received[i].start_line, cases[i].upstream_line);
        EXPECT_EQ(received[i].header("host"), "127.0.0.1:" + port);
        EXPECT_EQ(events[2 * i + 1].session.path, cases[i].recorded_path);
        EXPECT_EQ(events[2 * i + 1].session.host, "127.0.0.1");
    }
}

TEST_F(HttpsInterception, HttpsAbsoluteTargetWithoutConnectTravelsOverVerifiedTls) {
    TlsUpstream upstream(upstream_options());
    const std::string authority = "127.0.0.1:" + std::to_string(upstream.port());
    auto connection = testing::TestSocket::connect(engine_->port());
    ASSERT_TRUE(connection.send("GET https://" + authority + "/plain?q=1 HTTP/1.1\r\nHost: " + authority +
                                "\r\n\r\n"));
    auto reply = connection.read_message(testing::MessageKind::Response);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 200) << reply->body;
    EXPECT_EQ(reply->body, "upstream saw GET /plain?q=1");
    // The upstream only speaks TLS: an answer means the request was never sent in clear.
    EXPECT_EQ(upstream.handshakes(), 1u);
    auto received = upstream.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].header("host"), authority);
    auto events = engine_->wait_for_events(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].session.scheme, "HTTPS");
    EXPECT_FALSE(events[1].session.decrypted);
    EXPECT_EQ(events[1].session.host, authority);
    EXPECT_EQ(events[1].session.status, 200);
}

TEST_F(HttpsInterception, HttpsAbsoluteTargetToAnUntrustedServerIsRefused) {
    TlsUpstream::Options options = upstream_options();
    options.identity = TestAuthority::self_signed({"127.0.0.1"});
    TlsUpstream upstream(options);
    const std::string authority = "127.0.0.1:" + std::to_string(upstream.port());
    auto connection = testing::TestSocket::connect(engine_->port());
    ASSERT_TRUE(connection.send("GET https://" + authority + "/secret HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto reply = connection.read_message(testing::MessageKind::Response);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 502);
    EXPECT_EQ(reply->body.rfind("tls handshake error: ", 0), 0u) << reply->body;
    EXPECT_TRUE(upstream.received().empty());
}

TEST_F(HttpsInterception, ConcurrentFirstConnectsOnAnEmptyCaFolderCreateOneRoot) {
    ASSERT_FALSE(std::filesystem::exists(temp_.ca_dir()));
    constexpr int tunnels = 8;
    std::vector<std::unique_ptr<ProxyTunnelClient>> clients;
    for (int i = 0; i < tunnels; ++i) clients.push_back(std::make_unique<ProxyTunnelClient>(engine_->port()));
    std::vector<int> statuses(tunnels, 0);
    {
        std::vector<std::thread> threads;
        std::atomic<int> ready{0};
        for (int i = 0; i < tunnels; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < tunnels) std::this_thread::yield();
                auto reply = clients[i]->send_connect("host-" + std::to_string(i) + ".test:443");
                statuses[i] = reply ? reply->status : -1;
            });
        }
        for (auto& thread : threads) thread.join();
    }
    EXPECT_EQ(statuses, std::vector<int>(tunnels, 200));
    // Every forged certificate, issued concurrently, chains to the one root now on disk.
    const std::string root = our_root();
    ASSERT_FALSE(root.empty());
    for (int i = 0; i < tunnels; ++i) {
        EXPECT_TRUE(clients[i]->start_tls(root, "host-" + std::to_string(i) + ".test"))
            << i << ": " << clients[i]->error();
    }
    EXPECT_EQ(our_root(), root);
    EXPECT_TRUE(testing::error_texts(engine_->events()).empty());
}

}  // namespace
}  // namespace nimbrel::proxy
