// Clients that reset their connection (an RST, as a browser sends for its idle connections
// when it shuts down). Before any byte of a next request that is the client closing the
// connection, on the plain road and inside a tunnel alike, and no capture event says
// otherwise; inside a request, or while its answer is awaited or still going out, it stays
// an error of that connection.

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cert/trust_anchors.h"
#include "proxy/https_harness.h"
#include "proxy/service.h"
#include "support/tls_peers.h"
#include "support/upstream_server.h"

namespace nimbrel::proxy {
namespace {

using testing::EngineUnderTest;
using testing::TestAuthority;

enum class Road { Plain, Tunnel };

enum class Moment {
    BeforeAnyRequest,
    AfterAnAnsweredRequest,
    InsideARequestHead,
    InsideARequestBody,
    WhileTheAnswerIsAwaited,
    InsideTheAnswer,
};

// What the upstream does with the one request it gets.
enum class Upstream { Answers, NeverAnswers, AnswersAtLength };

// Larger than what the client's receive buffer and the proxy's send buffer hold together, so
// that the proxy is still writing the answer when the client resets.
constexpr std::size_t long_answer_bytes = 24 * 1024 * 1024;

struct Case {
    const char* name;
    Road road;
    Moment moment;
    /// The Error events that may arrive (exactly one of them); empty: none at all.
    std::vector<std::string> acceptable_errors;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

Upstream upstream_for(Moment moment) {
    switch (moment) {
        case Moment::WhileTheAnswerIsAwaited:
            return Upstream::NeverAnswers;
        case Moment::InsideTheAnswer:
            return Upstream::AnswersAtLength;
        default:
            return Upstream::Answers;
    }
}

// Waits (bounded) until `done()` holds.
template <class Predicate>
bool wait_until(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// An abortive close throws away what the kernel has not sent yet, and a small write may sit
// corked for a moment on a busy machine: reset only once the proxy has acknowledged every
// byte, so that what the case sent is what the proxy reads before the reset.
bool all_sent_acknowledged(int fd) {
    int unacknowledged = 0;
    return ::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
}

std::string answer_body(Upstream upstream) {
    return upstream == Upstream::AnswersAtLength ? std::string(long_answer_bytes, 'x') : "fine";
}

class ClientResets : public ::testing::TestWithParam<Case> {
protected:
    testing::ScopedTempDir temp_;
    TestAuthority upstream_root_;
};

TEST_P(ClientResets, OnlyAResetInsideAnExchangeIsAnError) {
    const Case& c = GetParam();
    const Upstream behaviour = upstream_for(c.moment);
    auto trust = cert::trust_anchors_with_extra_pem(upstream_root_.cert_pem());
    ASSERT_TRUE(trust.ok()) << trust.error();
    EngineUnderTest engine(trust.value());

    // The origin of the one exchange, and a way to see that it got the request.
    std::unique_ptr<testing::UpstreamServer> plain_origin;
    std::unique_ptr<testing::TlsUpstream> tls_origin;
    std::function<std::size_t()> requests_seen;
    std::uint16_t origin_port = 0;
    if (c.road == Road::Plain) {
        if (behaviour == Upstream::NeverAnswers) {
            plain_origin = std::make_unique<testing::UpstreamServer>(
                [](testing::TestSocket& socket, testing::UpstreamServer& server) {
                    if (auto request = socket.read_message(testing::MessageKind::Request)) {
                        server.record(std::move(*request));
                    }
                    (void)socket.read_to_end();
                });
        } else {
            plain_origin = std::make_unique<testing::UpstreamServer>(
                testing::UpstreamServer::fixed("text/plain", answer_body(behaviour)));
        }
        origin_port = plain_origin->port();
        requests_seen = [&] { return plain_origin->requests().size(); };
    } else {
        testing::TlsUpstream::Options options;
        options.identity = upstream_root_.issue({"127.0.0.1"});
        if (behaviour == Upstream::NeverAnswers) options.behaviour = testing::UpstreamBehaviour::NeverReply;
        options.respond = [behaviour](const testing::HttpMessage&) {
            testing::CannedReply reply;
            reply.body = answer_body(behaviour);
            return reply;
        };
        tls_origin = std::make_unique<testing::TlsUpstream>(options);
        origin_port = tls_origin->port();
        requests_seen = [&] { return tls_origin->received().size(); };
    }

    // The client: straight to the proxy, or inside a tunnel to the origin.
    std::unique_ptr<testing::TestSocket> plain_client;
    std::unique_ptr<testing::ProxyTunnelClient> tunnel_client;
    testing::ByteStream* stream = nullptr;
    testing::TestSocket* socket = nullptr;
    std::string target;
    const std::string authority = "127.0.0.1:" + std::to_string(origin_port);
    if (c.road == Road::Plain) {
        plain_client = std::make_unique<testing::TestSocket>(testing::TestSocket::connect(engine.port()));
        ASSERT_TRUE(plain_client->valid());
        // Connections are accepted in order: once a later one has been answered, the proxy
        // serves this one too, and its end is reported before the engine counts as closed.
        auto witness = testing::TestSocket::connect(engine.port());
        ASSERT_TRUE(witness.exchange("GET /witness HTTP/1.1\r\nHost: a\r\n\r\n").has_value());
        stream = socket = plain_client.get();
        target = "http://" + authority + "/item";
    } else {
        tunnel_client = std::make_unique<testing::ProxyTunnelClient>(engine.port());
        auto reply = tunnel_client->send_connect(authority);
        ASSERT_TRUE(reply && reply->status == 200);
        const std::string our_root = testing::read_file_text((temp_.ca_dir() / "ca_cert.pem").string());
        ASSERT_TRUE(tunnel_client->start_tls(our_root, "127.0.0.1")) << tunnel_client->error();
        stream = &tunnel_client->tls();
        socket = &tunnel_client->connection();
        target = "/item";
    }

    switch (c.moment) {
        case Moment::BeforeAnyRequest:
            break;
        case Moment::AfterAnAnsweredRequest: {
            auto reply = stream->exchange(testing::http_request("GET", target, authority));
            ASSERT_TRUE(reply.has_value());
            ASSERT_EQ(reply->status, 200);
            break;
        }
        case Moment::InsideARequestHead:
            ASSERT_TRUE(stream->send("GET " + target + " HTTP/1.1\r\nHost: 127"));
            break;
        case Moment::InsideARequestBody:
            ASSERT_TRUE(stream->send("POST " + target +
                                     " HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\nten bytes."));
            break;
        case Moment::WhileTheAnswerIsAwaited:
            ASSERT_TRUE(stream->send(testing::http_request("GET", target, authority)));
            ASSERT_TRUE(wait_until([&] { return requests_seen() >= 1; }));
            break;
        case Moment::InsideTheAnswer:
            ASSERT_TRUE(stream->send(testing::http_request("GET", target, authority)));
            ASSERT_FALSE(stream->receive_some().empty());
            break;
    }
    ASSERT_TRUE(wait_until([&] { return all_sent_acknowledged(socket->fd()); }));
    socket->reset();

    engine.stop();
    ASSERT_TRUE(engine.wait_closed()) << "the connection did not end";
    const auto errors = testing::error_texts(engine.events());
    if (c.acceptable_errors.empty()) {
        EXPECT_TRUE(errors.empty()) << "first: " << errors.front();
    } else {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(std::find(c.acceptable_errors.begin(), c.acceptable_errors.end(), errors.front()),
                  c.acceptable_errors.end())
            << errors.front();
    }
}

const std::string reset_text = "Connection reset by peer";
const std::string broken_pipe_text = "Broken pipe";
const std::string service_failure(service_failure_text);
const std::string in_tunnel = "HTTPS connection error: ";

INSTANTIATE_TEST_SUITE_P(
    BothRoads, ClientResets,
    ::testing::Values(
        Case{"PlainBeforeAnyRequest", Road::Plain, Moment::BeforeAnyRequest, {}},
        Case{"PlainAfterAnAnsweredRequest", Road::Plain, Moment::AfterAnAnsweredRequest, {}},
        Case{"PlainInsideARequestHead", Road::Plain, Moment::InsideARequestHead, {reset_text}},
        Case{"PlainInsideARequestBody", Road::Plain, Moment::InsideARequestBody, {service_failure}},
        Case{"PlainWhileTheAnswerIsAwaited", Road::Plain, Moment::WhileTheAnswerIsAwaited, {reset_text}},
        Case{"PlainInsideTheAnswer", Road::Plain, Moment::InsideTheAnswer, {reset_text, broken_pipe_text}},
        Case{"TunnelBeforeAnyRequest", Road::Tunnel, Moment::BeforeAnyRequest, {}},
        Case{"TunnelAfterAnAnsweredRequest", Road::Tunnel, Moment::AfterAnAnsweredRequest, {}},
        Case{"TunnelInsideARequestHead", Road::Tunnel, Moment::InsideARequestHead, {in_tunnel + reset_text}},
        Case{"TunnelInsideARequestBody",
             Road::Tunnel,
             Moment::InsideARequestBody,
             {in_tunnel + service_failure}},
        Case{"TunnelWhileTheAnswerIsAwaited",
             Road::Tunnel,
             Moment::WhileTheAnswerIsAwaited,
             {in_tunnel + reset_text}},
        Case{"TunnelInsideTheAnswer",
             Road::Tunnel,
             Moment::InsideTheAnswer,
             {in_tunnel + reset_text, in_tunnel + broken_pipe_text}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nimbrel::proxy
