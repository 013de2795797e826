// Bad input around intercepted tunnels: hostile CONNECT targets, clients that refuse or do
// not speak TLS, and upstream servers that cannot be trusted or drop the handshake. Each
// ends its own exchange with the documented reply and capture event, and the proxy and
// the other tunnels go on.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "proxy/https_harness.h"
#include "support/socket_calls.h"
#include "support/tls_peers.h"

namespace nimbrel::proxy {
namespace {

using testing::ProxyTunnelClient;
using testing::TestAuthority;
using testing::TlsUpstream;
using Kind = CaptureEvent::Kind;

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

class TunnelFailures : public testing::InterceptionTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(InterceptionTest::SetUp());
        TlsUpstream::Options options;
        options.identity = upstream_root_.issue({"127.0.0.1"});
        healthy_upstream_ = std::make_unique<TlsUpstream>(options);
    }

    std::string healthy_authority() const { return "127.0.0.1:" + std::to_string(healthy_upstream_->port()); }

    // A tunnel to the healthy upstream that answers a request.
    ::testing::AssertionResult healthy_tunnel_works(ProxyTunnelClient& client, const std::string& path) {
        auto reply = client.tls().exchange(testing::http_request("GET", path, "x"));
        if (!reply) return ::testing::AssertionFailure() << "no reply for " << path;
        if (reply->body != "upstream saw GET " + path) return ::testing::AssertionFailure() << reply->body;
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<ProxyTunnelClient> open_healthy_tunnel() {
        return open_intercepted_tunnel(healthy_authority());
    }

    std::unique_ptr<TlsUpstream> healthy_upstream_;
};

TEST_F(TunnelFailures, UnusableConnectTargetsGet400WithoutEventsAndTheConnectionGoesOn) {
    struct Case {
        std::string target;
        std::string body;
    };
    const Case cases[] = {
        {"/", "missing authority in CONNECT"}, {"/index.html?x=1", "missing authority in CONNECT"},
        {"*", "missing authority in CONNECT"}, {"http:///x", "missing authority in CONNECT"},
        {":443", "empty host in authority"},   {"[]:443", "empty host in authority"},
        {"[::1", "unclosed IPv6 bracket"},     {"[::1]x", "invalid format after IPv6 brackets"},
        {"example.com:", "invalid port"},      {"example.com:65536", "invalid port"},
        {"example.com:-1", "invalid port"},    {"example.com:4a3", "invalid port"},
    };
    auto connection = testing::TestSocket::connect(engine_->port());
    ASSERT_TRUE(connection.valid());
    for (const auto& c : cases) {
        ASSERT_TRUE(connection.send("CONNECT " + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        auto reply = connection.read_message(testing::MessageKind::ResponseToConnect);
        ASSERT_TRUE(reply.has_value()) << c.target;
        EXPECT_EQ(reply->status, 400) << c.target;
        EXPECT_EQ(reply->body, c.body) << c.target;
        EXPECT_FALSE(reply->header("content-type").has_value()) << c.target;
    }
    // The same connection still serves requests.
    ASSERT_TRUE(connection.send("GET /nothing-here HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto after = connection.read_message(testing::MessageKind::Response);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->status, 404);
    EXPECT_TRUE(engine_->events().empty());
}

TEST_F(TunnelFailures, AHostNoCertificateCanNameGets500AndOneEvent) {
    ProxyTunnelClient client(engine_->port());
    auto reply = client.send_connect("ex\xc3\xa4mple.test:443");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 500);
    EXPECT_EQ(reply->body, "proxy certificate error");
    auto errors = testing::error_texts(engine_->wait_for_events(1));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(starts_with(errors[0], "failed to generate leaf cert: ")) << errors[0];
}

TEST_F(TunnelFailures, AnUnusableCaFolderGets500AndOneEvent) {
    { std::ofstream(temp_.ca_dir()) << "not a folder"; }
    ProxyTunnelClient client(engine_->port());
    auto reply = client.send_connect(healthy_authority());
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 500);
    EXPECT_EQ(reply->body, "proxy configuration error");
    auto errors = testing::error_texts(engine_->wait_for_events(1));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(starts_with(errors[0], "failed to load CA: ")) << errors[0];
}

TEST_F(TunnelFailures, ClientsThatRefuseOrDoNotSpeakTlsEndTheirTunnelWithOneEvent) {
    auto bystander = open_healthy_tunnel();
    ASSERT_TRUE(healthy_tunnel_works(*bystander, "/before"));

    enum class Client { TrustsAnotherRoot, SpeaksPlainHttp, ClosesAfterTheReply, SendsGarbage };
    struct Case {
        Client client;
        std::string expected_prefix;
        std::string expected_fragment;
    };
    const Case cases[] = {
        {Client::TrustsAnotherRoot, "TLS handshake failed: ", "unknown ca"},
        {Client::SpeaksPlainHttp, "TLS handshake failed: ", "http request"},
        {Client::ClosesAfterTheReply, "TLS handshake failed: tls handshake eof", ""},
        {Client::SendsGarbage, "TLS handshake failed: ", "wrong version number"},
    };
    TestAuthority stranger("Some Other Root");
    const std::size_t before = engine_->wait_for_events(2).size();  // the bystander's exchange
    ASSERT_EQ(before, 2u);
    std::size_t expected_errors = 0;
    for (const auto& c : cases) {
        ProxyTunnelClient client(engine_->port());
        auto reply = client.send_connect(healthy_authority());
        ASSERT_TRUE(reply && reply->status == 200);
        switch (c.client) {
            case Client::TrustsAnotherRoot:
                EXPECT_FALSE(client.start_tls(stranger.cert_pem(), "127.0.0.1"));
                break;
            case Client::SpeaksPlainHttp:
                client.connection().send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
                client.connection().read_to_end();
                break;
            case Client::ClosesAfterTheReply:
                client.connection().close();
                break;
            case Client::SendsGarbage:
                client.connection().send(std::string(64, '\x16') + std::string(512, '\xff'));
                client.connection().read_to_end();
                break;
        }
        client.connection().close();
        ++expected_errors;
        auto errors = testing::error_texts(engine_->wait_for_events(before + expected_errors));
        ASSERT_EQ(errors.size(), expected_errors);
        EXPECT_TRUE(starts_with(errors.back(), c.expected_prefix)) << errors.back();
        EXPECT_NE(errors.back().find(c.expected_fragment), std::string::npos) << errors.back();
        EXPECT_GT(errors.back().size(), std::string("TLS handshake failed: ").size());
    }
    // Nothing was recorded for them, and the other tunnel and new ones still work.
    EXPECT_TRUE(healthy_tunnel_works(*bystander, "/after"));
    auto fresh = open_healthy_tunnel();
    EXPECT_TRUE(healthy_tunnel_works(*fresh, "/fresh"));
    auto events = engine_->wait_for_events(expected_errors + 6);
    EXPECT_EQ(testing::session_events(events).size(), 6u);
    EXPECT_EQ(testing::error_texts(events).size(), expected_errors);
}

TEST_F(TunnelFailures, UpstreamsThatCannotBeTrustedOrReachedGet502AndTheTunnelGoesOn) {
    auto bystander = open_healthy_tunnel();

    enum class Upstream { SelfSigned, Expired, WrongName, ClosesDuringHandshake, NotListening };
    struct Case {
        Upstream upstream;
        std::string expected_prefix;
        std::string expected_fragment;
    };
    const Case cases[] = {
        {Upstream::SelfSigned, "tls handshake error: ", "self-signed certificate"},
        {Upstream::Expired, "tls handshake error: ", "expired"},
        {Upstream::WrongName, "tls handshake error: ", "mismatch"},
        {Upstream::ClosesDuringHandshake, "tls handshake error: tls handshake eof", ""},
        {Upstream::NotListening, "connection error: ", ""},
    };
    std::size_t sessions = 0;
    for (const auto& c : cases) {
        std::unique_ptr<TlsUpstream> upstream;
        TlsUpstream::Options options;
        options.identity = upstream_root_.issue({"127.0.0.1"});
        switch (c.upstream) {
            case Upstream::SelfSigned:
                options.identity = TestAuthority::self_signed({"127.0.0.1"});
                break;
            case Upstream::Expired:
                options.identity = upstream_root_.issue({"127.0.0.1"}, testing::Validity::Expired);
                break;
            case Upstream::WrongName:
                options.identity = upstream_root_.issue({"other.test", "10.9.8.7"});
                break;
            case Upstream::ClosesDuringHandshake:
                options.behaviour = testing::UpstreamBehaviour::CloseDuringHandshake;
                break;
            case Upstream::NotListening:
                break;
        }
        std::uint16_t port = 0;
        if (c.upstream == Upstream::NotListening) {
            port = testing::sockets::closed_loopback_port();
        } else {
            upstream = std::make_unique<TlsUpstream>(options);
            port = upstream->port();
        }
        ProxyTunnelClient client(engine_->port());
        ASSERT_TRUE(client.send_connect("127.0.0.1:" + std::to_string(port)).has_value());
        ASSERT_TRUE(client.start_tls(our_root(), "127.0.0.1")) << client.error();
        // Two requests: a 502 is an ordinary reply and the tunnel serves the next one.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto reply = client.tls().exchange(testing::http_request("GET", "/x", "x"));
            ASSERT_TRUE(reply.has_value());
            EXPECT_EQ(reply->status, 502);
            EXPECT_TRUE(starts_with(reply->body, c.expected_prefix)) << reply->body;
            EXPECT_NE(reply->body.find(c.expected_fragment), std::string::npos) << reply->body;
            EXPECT_FALSE(reply->header("content-type").has_value());
            sessions += 2;
            auto events = engine_->wait_for_events(sessions);
            ASSERT_EQ(events.size(), sessions);
            const auto& created = events[sessions - 2];
            const auto& updated = events[sessions - 1];
            EXPECT_EQ(created.kind, Kind::SessionCreated);
            EXPECT_EQ(updated.kind, Kind::SessionUpdated);
            EXPECT_EQ(updated.session.status, 502);
            EXPECT_EQ(updated.session.error, reply->body);
            EXPECT_EQ(updated.session.responseBodyKind, "empty");
            EXPECT_TRUE(updated.session.responseHeaders.empty());
        }
        if (upstream) {
            EXPECT_TRUE(upstream->received().empty());
        }
    }
    EXPECT_TRUE(healthy_tunnel_works(*bystander, "/still-here"));
    EXPECT_TRUE(testing::error_texts(engine_->wait_for_events(sessions + 2)).empty());
}

TEST_F(TunnelFailures, BrokenExchangesInsideATunnelEndItWithOneEventAndNoReply) {
    auto bystander = open_healthy_tunnel();
    TlsUpstream::Options silent_options;
    silent_options.identity = upstream_root_.issue({"127.0.0.1"});
    silent_options.behaviour = testing::UpstreamBehaviour::CloseWithoutReply;
    TlsUpstream silent(silent_options);

    enum class Break { MalformedRequest, BodyCutShort, UpstreamClosesWithoutReply };
    struct Case {
        Break what;
        std::string expected_error;
        std::size_t session_events;  // the first form only, or nothing
    };
    const Case cases[] = {
        {Break::MalformedRequest, "HTTPS connection error: ", 0},
        {Break::BodyCutShort, "HTTPS connection error: error from user's Service", 0},
        {Break::UpstreamClosesWithoutReply, "HTTPS connection error: error from user's Service", 1},
    };
    std::size_t total = 0;
    for (const auto& c : cases) {
        const std::uint16_t port =
            c.what == Break::UpstreamClosesWithoutReply ? silent.port() : healthy_upstream_->port();
        ProxyTunnelClient client(engine_->port());
        ASSERT_TRUE(client.send_connect("127.0.0.1:" + std::to_string(port)).has_value());
        ASSERT_TRUE(client.start_tls(our_root(), "127.0.0.1")) << client.error();
        switch (c.what) {
            case Break::MalformedRequest:
                client.tls().send("NOT AN HTTP REQUEST\r\n\r\n");
                break;
            case Break::BodyCutShort:
                client.tls().send(
                    "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nonly ten..");
                client.connection().shutdown_send();
                break;
            case Break::UpstreamClosesWithoutReply:
                client.tls().send(testing::http_request("GET", "/no-answer", "x"));
                break;
        }
        // No reply comes back: the proxy closes the tunnel.
        EXPECT_FALSE(client.tls().read_message(testing::MessageKind::Response).has_value());
        total += c.session_events + 1;
        auto events = engine_->wait_for_events(total);
        ASSERT_EQ(events.size(), total);
        EXPECT_EQ(events.back().kind, Kind::Error);
        EXPECT_TRUE(starts_with(events.back().error, c.expected_error)) << events.back().error;
        if (c.session_events == 1) {
            const auto& created = events[total - 2];
            EXPECT_EQ(created.kind, Kind::SessionCreated);
            EXPECT_FALSE(created.session.status.has_value());
        }
    }
    EXPECT_TRUE(healthy_tunnel_works(*bystander, "/unharmed"));
}

}  // namespace
}  // namespace nimbrel::proxy
