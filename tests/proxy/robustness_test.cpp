// Nothing a client or a server sends can stop the proxy: hostile heads end their own
// connection, oversized or ill-framed upstream answers end their own exchange, a client
// that leaves takes its exchange and upstream connection with it, and replies are framed
// for the peer that reads them. Each case runs on the plain road and inside a tunnel where
// both exist, and every case ends with a healthy exchange on a fresh connection.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/name_resolver.h"
#include "platform/process_handles.h"
#include "platform/runtime.h"
#include "proxy/https_harness.h"
#include "proxy/message_parser.h"
#include "proxy/service.h"
#include "support/tls_peers.h"
#include "support/upstream_server.h"

namespace nimbrel::proxy {
namespace {

using testing::HttpMessage;
using testing::MessageKind;
using testing::ProxyTunnelClient;
using testing::TestSocket;
using testing::TlsUpstream;
using testing::UpstreamServer;
using Kind = CaptureEvent::Kind;
using namespace std::chrono_literals;

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Waits (bounded) until `done` holds; true when it did.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

enum class Road { Plain, Tunnel };
const char* road_name(Road road) { return road == Road::Plain ? "plain" : "tunnel"; }

// A plain origin that reads one request per connection, keeps it, and then says nothing
// until the proxy closes the connection.
struct SilentOrigin {
    std::atomic<std::size_t> requests{0};
    std::atomic<std::size_t> ended{0};
    UpstreamServer server{[this](testing::TestSocket& socket, UpstreamServer&) {
        if (socket.read_message(MessageKind::Request)) ++requests;
        (void)socket.read_to_end();
        ++ended;
    }};
};

class Robustness : public testing::InterceptionTest {
protected:
    std::unique_ptr<TlsUpstream> tls_upstream(
        testing::UpstreamBehaviour behaviour,
        std::function<testing::CannedReply(const HttpMessage&)> respond = {}) {
        TlsUpstream::Options options;
        options.identity = upstream_root_.issue({"127.0.0.1"});
        options.behaviour = behaviour;
        options.respond = std::move(respond);
        options.threads = behaviour == testing::UpstreamBehaviour::NeverReply ? 24 : 4;
        return std::make_unique<TlsUpstream>(options);
    }

    std::unique_ptr<ProxyTunnelClient> open_tunnel(std::uint16_t upstream_port) {
        return open_intercepted_tunnel("127.0.0.1:" + std::to_string(upstream_port));
    }

    // One exchange on a fresh connection of `road` still works after whatever came before. Its
    // update event can trail the reply, so it is awaited here, not counted by the next check.
    void expect_healthy(Road road) {
        const std::size_t before = engine_->events().size();
        expect_answered(road);
        engine_->wait_for_events(before + 2);
    }

    void expect_answered(Road road) {
        if (road == Road::Plain) {
            UpstreamServer origin(UpstreamServer::fixed("text/plain", "fine"));
            auto connection = TestSocket::connect(engine_->port());
            ASSERT_TRUE(connection.send(testing::http_request(
                "GET", "http://127.0.0.1:" + std::to_string(origin.port()) + "/ok", "x")));
            auto reply = connection.read_message(MessageKind::Response);
            ASSERT_TRUE(reply.has_value());
            EXPECT_EQ(reply->body, "fine");
        } else {
            auto upstream = tls_upstream(testing::UpstreamBehaviour::Respond);
            auto client = open_tunnel(upstream->port());
            auto reply = client->tls().exchange(testing::http_request("GET", "/ok", "x"));
            ASSERT_TRUE(reply.has_value());
            EXPECT_EQ(reply->body, "upstream saw GET /ok");
        }
    }

    void clients_leave_while_the_upstream_is_silent(Road road, std::size_t clients,
                                                    std::chrono::steady_clock::time_point& left_at);

    // The events that arrived after the first `skip`, waiting (bounded) for `count` of them.
    std::vector<CaptureEvent> events_after(std::size_t skip, std::size_t count) {
        auto all = engine_->wait_for_events(skip + count);
        return std::vector<CaptureEvent>(
            all.begin() + static_cast<std::ptrdiff_t>(std::min(skip, all.size())), all.end());
    }
};

// ---- hostile request heads --------------------------------------------------------------

struct HostileHead {
    const char* name;
    std::function<std::string(const std::string& target)> request;
    int reply_status;        // 0: the connection is closed without a reply
    std::string error_text;  // the connection's error, after the tunnel's prefix inside a tunnel
};

std::vector<HostileHead> hostile_heads() {
    auto field_of = [](std::size_t size) {
        return [size](const std::string& target) {
            return "GET " + target + " HTTP/1.1\r\nHost: x\r\nX: " + std::string(size, 'a') + "\r\n\r\n";
        };
    };
    return {
        {"value past the read limit", field_of(max_head_bytes), 0, "header limit exceeded"},
        {"name past the read limit",
         [](const std::string& target) {
             return "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + std::string(max_head_bytes, 'n') +
                    ": v\r\n\r\n";
         },
         0, "header limit exceeded"},
        {"coding not ending in chunked carries a second request",
         [](const std::string& target) {
             std::string inner = "GET " + target + "?smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
             return "POST " + target + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n" + inner;
         },
         400, "transfer coding does not end in chunked"},
        {"chunked followed by another coding",
         [](const std::string& target) {
             return "POST " + target +
                    " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n";
         },
         400, "transfer coding does not end in chunked"},
        {"coding with a length",
         [](const std::string& target) {
             return "POST " + target +
                    " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc";
         },
         400, "both Content-Length and Transfer-Encoding"},
        {"coding in HTTP/1.0",
         [](const std::string& target) {
             return "POST " + target + " HTTP/1.0\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n";
         },
         400, "Transfer-Encoding in an HTTP/1.0 request"},
        {"length that is no number",
         [](const std::string& target) {
             return "POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n";
         },
         400, "bad Content-Length"},
    };
}

TEST_F(Robustness, HostileRequestHeadsEndOnlyTheirOwnConnection) {
    UpstreamServer origin(UpstreamServer::fixed("text/plain", "fine"));
    auto tls_origin = tls_upstream(testing::UpstreamBehaviour::Respond);
    for (Road road : {Road::Plain, Road::Tunnel}) {
        for (const auto& c : hostile_heads()) {
            SCOPED_TRACE(std::string(road_name(road)) + ": " + c.name);
            const std::size_t before = engine_->events().size();
            std::optional<HttpMessage> reply;
            bool closed = false;
            if (road == Road::Plain) {
                auto connection = TestSocket::connect(engine_->port());
                (void)connection.send(c.request("http://127.0.0.1:" + std::to_string(origin.port()) + "/h"));
                reply = connection.read_message(MessageKind::Response);
                closed = connection.read_to_end().empty();
            } else {
                auto client = open_tunnel(tls_origin->port());
                (void)client->tls().send(c.request("/h"));
                reply = client->tls().read_message(testing::MessageKind::Response);
                closed = client->tls().receive_some().empty();
            }
            if (c.reply_status == 0) {
                EXPECT_FALSE(reply.has_value());
            } else {
                ASSERT_TRUE(reply.has_value());
                EXPECT_EQ(reply->status, c.reply_status);
                EXPECT_EQ(reply->body, c.error_text);
            }
            EXPECT_TRUE(closed);

            auto events = events_after(before, 1);
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].kind, Kind::Error);
            const std::string prefix = road == Road::Plain ? "" : "HTTPS connection error: ";
            EXPECT_EQ(events[0].error, prefix + c.error_text);
            expect_healthy(road);
            engine_->wait_for_events(before + 3);
        }
    }
    // No hostile head reached an upstream: each saw only the healthy requests (none here).
    EXPECT_TRUE(origin.requests().empty());
    EXPECT_TRUE(tls_origin->received().empty());
}

TEST_F(Robustness, AHeadUpToTheReadLimitMadeOfSmallerFieldsGoesThroughIntact) {
    UpstreamServer origin(UpstreamServer::fixed("text/plain", "fine"));
    const std::string start =
        "GET http://127.0.0.1:" + std::to_string(origin.port()) + "/large HTTP/1.1\r\nHost: x\r\n";
    std::string head = start;
    std::vector<std::pair<std::string, std::string>> sent;
    for (int i = 0; head.size() + 60'000 < max_head_bytes; ++i) {
        sent.emplace_back("X-Field-" + std::to_string(i),
                          std::string(60'000 - 16, static_cast<char>('a' + i)));
        head += sent.back().first + ": " + sent.back().second + "\r\n";
    }
    const std::size_t room = max_head_bytes - head.size() - 2;
    sent.emplace_back("Y", std::string(room - 5, 'y'));
    head += "Y: " + sent.back().second + "\r\n\r\n";
    ASSERT_EQ(head.size(), max_head_bytes);

    auto connection = TestSocket::connect(engine_->port());
    ASSERT_TRUE(connection.send(head));
    auto reply = connection.read_message(MessageKind::Response);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->body, "fine");
    auto received = origin.requests();
    ASSERT_EQ(received.size(), 1u);
    for (const auto& [name, value] : sent) {
        auto got = received[0].header(name);
        ASSERT_TRUE(got.has_value()) << name;
        EXPECT_EQ(*got, value) << name;
    }
}

// ---- one field as large as a head may be -------------------------------------------------

TEST_F(Robustness, AFieldOf400000BytesIsCarriedIntactEachWayOnEveryRoad) {
    const std::string large(400'000, 'v');
    enum class Way { Request, Response, HelperPage };
    struct Case {
        const char* name;
        Way way;
        Road road;
    };
    const std::vector<Case> cases = {
        {"request, plain", Way::Request, Road::Plain},   {"request, tunnel", Way::Request, Road::Tunnel},
        {"response, plain", Way::Response, Road::Plain}, {"response, tunnel", Way::Response, Road::Tunnel},
        {"helper page", Way::HelperPage, Road::Plain},
    };
    // Either origin answers with the large field when asked for /large-answer.
    auto answer_for = [&large](const std::string& target) {
        std::vector<testing::WireHeader> headers = {{"Content-Type", "text/plain"}};
        if (target == "/large-answer") headers.emplace_back("X-Large", large);
        return headers;
    };
    UpstreamServer origin(UpstreamServer::answering([&answer_for](const HttpMessage& request) {
        auto headers = answer_for(request.target);
        headers.emplace_back("Content-Length", "4");
        return testing::make_response("HTTP/1.1 200 OK", headers, "done");
    }));
    auto tls_origin =
        tls_upstream(testing::UpstreamBehaviour::Respond, [&answer_for](const HttpMessage& request) {
            testing::CannedReply canned;
            canned.headers = answer_for(request.target);
            canned.body = "done";
            return canned;
        });

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = engine_->events().size();
        const std::string path = c.way == Way::Response ? "/large-answer" : "/large-question";
        const std::string extra = c.way == Way::Response ? "" : "X-Large: " + large + "\r\n";
        std::optional<HttpMessage> reply;
        std::optional<TestSocket> helper_connection;
        if (c.way == Way::HelperPage) {
            helper_connection = TestSocket::connect(engine_->port());
            reply = helper_connection->exchange(testing::http_request("GET", "/", "x", "", extra),
                                                MessageKind::Response);
        } else if (c.road == Road::Plain) {
            auto connection = TestSocket::connect(engine_->port());
            reply = connection.exchange(
                testing::http_request("GET", "http://127.0.0.1:" + std::to_string(origin.port()) + path, "x",
                                      "", extra),
                MessageKind::Response);
        } else {
            auto client = open_tunnel(tls_origin->port());
            reply = client->tls().exchange(testing::http_request("GET", path, "x", "", extra));
        }
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->status, 200);
        if (c.way == Way::HelperPage) {
            EXPECT_NE(reply->body.find("Nimbrel Capture proxy is running"), std::string::npos);
            // The helper pages are not recorded; the connection served them without error. A
            // connection reports each exchange before it reads the next request, so the events
            // of a recorded exchange behind the page come right after anything the page sent.
            const std::string behind =
                "http://127.0.0.1:" + std::to_string(origin.port()) + "/behind-the-page";
            ASSERT_TRUE(helper_connection->exchange(testing::http_request("GET", behind, "x"),
                                                    MessageKind::Response));
            auto events = events_after(before, 2);
            ASSERT_EQ(events.size(), 2u);
            EXPECT_EQ(events[0].kind, Kind::SessionCreated);
            EXPECT_EQ(events[0].session.url, behind);
            continue;
        }
        EXPECT_EQ(reply->body, "done");

        // On the wire: the origin got the client's field, or the client got the origin's.
        if (c.way == Way::Request) {
            auto received = c.road == Road::Plain ? origin.requests() : tls_origin->received();
            ASSERT_FALSE(received.empty());
            EXPECT_EQ(received.back().header("x-large"), large);
        } else {
            EXPECT_EQ(reply->header("x-large"), large);
        }
        // In the record: the completed form lists the field whole, on its side.
        auto events = events_after(before, 2);
        ASSERT_EQ(events.size(), 2u);
        ASSERT_EQ(events[1].kind, Kind::SessionUpdated);
        const auto& record = events[1].session;
        const auto& listed = c.way == Way::Request ? record.requestHeaders : record.responseHeaders;
        auto entry =
            std::find_if(listed.begin(), listed.end(), [](const auto& h) { return h.name == "x-large"; });
        ASSERT_NE(entry, listed.end());
        EXPECT_EQ(entry->value, large);
        EXPECT_EQ(record.status, std::optional<std::uint16_t>(200));
    }
    EXPECT_TRUE(testing::error_texts(engine_->events()).empty());
}

// ---- bodies of mebibytes, every framing, both roads ------------------------------------------

std::string patterned_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 2463534242u;
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    return bytes;
}

std::string in_chunks(std::string_view body, std::size_t chunk) {
    std::string chunks;
    for (std::size_t at = 0; at < body.size(); at += chunk) {
        const std::string_view piece = body.substr(at, chunk);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        chunks.append(size).append(piece).append("\r\n");
    }
    return chunks + "0\r\n\r\n";
}

TEST_F(Robustness, BodiesOfMebibytesPassByteExactInEveryFramingOnBothRoads) {
    const std::string question = patterned_bytes(3 * 1024 * 1024 + 17);
    const std::string answer = patterned_bytes(5 * 1024 * 1024 + 3).substr(7);
    enum class Framing { Length, Chunked, UntilClose };
    struct Case {
        const char* name;
        Road road;
        Framing framing;
    };
    const std::vector<Case> cases = {
        {"plain, length", Road::Plain, Framing::Length},
        {"plain, chunked", Road::Plain, Framing::Chunked},
        {"plain, until the server closes", Road::Plain, Framing::UntilClose},
        {"tunnel, length", Road::Tunnel, Framing::Length},
        {"tunnel, chunked", Road::Tunnel, Framing::Chunked},
    };
    std::vector<std::string> received;
    std::mutex received_mutex;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        received.clear();
        const std::size_t before = engine_->events().size();
        auto request = [&question](const std::string& target) {
            return testing::http_request("POST", target, "x", question,
                                         "Content-Type: application/octet-stream\r\n");
        };
        std::optional<HttpMessage> reply;
        if (c.road == Road::Plain) {
            UpstreamServer origin([&](TestSocket& socket, UpstreamServer&) {
                auto message = socket.read_message(MessageKind::Request);
                if (!message) return;
                {
                    std::lock_guard lock(received_mutex);
                    received.push_back(message->body);
                }
                std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
                if (c.framing == Framing::Length) {
                    (void)socket.send(head + "Content-Length: " + std::to_string(answer.size()) + "\r\n\r\n" +
                                      answer);
                } else if (c.framing == Framing::Chunked) {
                    (void)socket.send(head + "Transfer-Encoding: chunked\r\n\r\n" +
                                      in_chunks(answer, 100'000));
                } else {
                    (void)socket.send(head + "Connection: close\r\n\r\n" + answer);
                }
            });
            auto connection = TestSocket::connect(engine_->port());
            reply = connection.exchange(request("http://127.0.0.1:" + std::to_string(origin.port()) + "/up"),
                                        MessageKind::Response);
        } else {
            auto origin = tls_upstream(testing::UpstreamBehaviour::Respond, [&](const HttpMessage& message) {
                {
                    std::lock_guard lock(received_mutex);
                    received.push_back(message.body);
                }
                testing::CannedReply canned;
                canned.headers = {{"Content-Type", "application/octet-stream"}};
                if (c.framing == Framing::Chunked) {
                    canned.headers.emplace_back("Transfer-Encoding", "chunked");
                    canned.body = in_chunks(answer, 100'000);
                } else {
                    canned.body = answer;
                }
                return canned;
            });
            auto client = open_tunnel(origin->port());
            reply = client->tls().exchange(request("/up"));
        }
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body.size(), answer.size());
        EXPECT_TRUE(reply->body == answer) << "the answer changed on its way";
        {
            std::lock_guard lock(received_mutex);
            ASSERT_EQ(received.size(), 1u);
            EXPECT_EQ(received[0].size(), question.size());
            EXPECT_TRUE(received[0] == question) << "the question changed on its way";
        }
        auto events = events_after(before, 2);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].session.size, question.size());
        EXPECT_EQ(events[1].session.size, answer.size());
        EXPECT_EQ(events[1].session.responseBodyKind, "truncated");
    }
}

// ---- hostile upstream answers -------------------------------------------------------------

TEST_F(Robustness, UpstreamAnswersTheLibraryCannotHoldOrFrameEndOnlyTheirExchange) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"cookie past the read limit",
         {{"Set-Cookie", "id=" + std::string(max_head_bytes, 'c')}, {"Content-Length", "2"}},
         "ok"},
        {"coding with a length", {{"Transfer-Encoding", "gzip"}, {"Content-Length", "2"}}, "ok"},
    };
    for (Road road : {Road::Plain, Road::Tunnel}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(road_name(road)) + ": " + c.name);
            const std::size_t before = engine_->events().size();
            std::optional<HttpMessage> reply;
            if (road == Road::Plain) {
                UpstreamServer origin(UpstreamServer::answering([&c](const HttpMessage&) {
                    return testing::make_response("HTTP/1.1 200 OK", c.headers, c.body);
                }));
                auto connection = TestSocket::connect(engine_->port());
                ASSERT_TRUE(connection.send(testing::http_request(
                    "GET", "http://127.0.0.1:" + std::to_string(origin.port()) + "/", "x")));
                reply = connection.read_message(MessageKind::Response);
            } else {
                auto origin = tls_upstream(testing::UpstreamBehaviour::Respond, [&c](const HttpMessage&) {
                    testing::CannedReply canned;
                    canned.headers = c.headers;
                    canned.body = c.body;
                    return canned;
                });
                auto client = open_tunnel(origin->port());
                ASSERT_TRUE(client->tls().send(testing::http_request("GET", "/", "x")));
                reply = client->tls().read_message(testing::MessageKind::Response);
            }
            EXPECT_FALSE(reply.has_value());
            auto events = events_after(before, 2);
            ASSERT_EQ(events.size(), 2u);
            EXPECT_EQ(events[0].kind, Kind::SessionCreated);
            EXPECT_EQ(events[1].kind, Kind::Error);
            EXPECT_EQ(events[1].error, std::string(road == Road::Plain ? "" : "HTTPS connection error: ") +
                                           "error from user's Service");
            expect_healthy(road);
        }
    }
}

// ---- clients that leave -------------------------------------------------------------------

// Sends `clients` requests on `road` to an origin that never answers, then lets every client
// leave: each exchange must end with its client, taking its upstream connection along, and
// nothing may go on afterwards. The origins are gone when this returns; `left_at` is when the
// clients left.
void Robustness::clients_leave_while_the_upstream_is_silent(Road road, std::size_t clients,
                                                            std::chrono::steady_clock::time_point& left_at) {
    auto& engine = *engine_;
    SilentOrigin plain_origin;
    auto tls_origin = tls_upstream(testing::UpstreamBehaviour::NeverReply);
    const std::size_t before_events = engine.events().size();
    {
        std::vector<std::unique_ptr<ProxyTunnelClient>> tunnels;
        std::vector<TestSocket> connections;
        for (std::size_t i = 0; i < clients; ++i) {
            if (road == Road::Plain) {
                connections.push_back(TestSocket::connect(engine.port()));
                ASSERT_TRUE(connections.back().send(testing::http_request(
                    "GET", "http://127.0.0.1:" + std::to_string(plain_origin.server.port()) + "/wait", "x")));
            } else {
                tunnels.push_back(open_tunnel(tls_origin->port()));
                ASSERT_TRUE(tunnels.back()->tls().send(testing::http_request("GET", "/wait", "x")));
            }
        }
        ASSERT_TRUE(eventually([&] {
            return (road == Road::Plain ? plain_origin.requests.load() : tls_origin->received().size()) ==
                   clients;
        }));
    }  // every client closes here
    left_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually(
        [&] { return (road == Road::Plain ? plain_origin.ended.load() : tls_origin->ended()) == clients; },
        5s))
        << "upstream connections still open";

    auto events = events_after(before_events, 2 * clients);
    ASSERT_EQ(events.size(), 2 * clients);
    std::size_t created = 0;
    for (const auto& event : events) {
        if (event.kind == Kind::SessionCreated) {
            ++created;
        } else {
            ASSERT_EQ(event.kind, Kind::Error);
            EXPECT_EQ(event.error, std::string(road == Road::Plain ? "" : "HTTPS connection error: ") +
                                       std::string(client_left_text));
        }
    }
    EXPECT_EQ(created, clients);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(engine.events().size(), before_events + 2 * clients)
        << "an exchange went on after its client left";
}

TEST_F(Robustness, ClientsThatLeaveWhileTheUpstreamIsSilentTakeTheirExchangesAlong) {
    constexpr std::size_t clients = 20;
    // What the process holds open after a first round on each road. That round also starts
    // whatever is set up once and kept (on Windows, Asio starts a timer thread, with its
    // event and waitable timer, for each context at its first timer); a later round must not
    // leave more behind. The count is taken where the origins, and their threads, are gone.
    std::optional<std::size_t> held_after_first_round;
    // On Windows a lock takes an event at its first contention and keeps it for its life
    // (MinGW's threads library), and which long-lived lock first meets contention in a later
    // round is up to timing: a few more are allowed. Anything kept per client adds `clients`.
    constexpr std::size_t once_per_lock = clients / 2;
    for (int round = 0; round < 2; ++round) {
        for (Road road : {Road::Plain, Road::Tunnel}) {
            SCOPED_TRACE(std::string(road_name(road)) + ", round " + std::to_string(round + 1));
            std::chrono::steady_clock::time_point left_at;
            ASSERT_NO_FATAL_FAILURE(clients_leave_while_the_upstream_is_silent(road, clients, left_at));
            if (held_after_first_round) {
                const auto given_back = [&] {
                    const auto held = platform::open_handle_count();
                    return held && *held <= *held_after_first_round + once_per_lock;
                };
                ASSERT_TRUE(eventually(given_back, 5s))
                    << platform::open_handle_count().value_or(0) << " handles open, "
                    << *held_after_first_round << " after the first round (" << once_per_lock
                    << " more allowed)";
                const auto released_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - left_at)
                                             .count();
                std::printf(
                    "[ measure  ] %s: %zu departed clients' handles released after %lld ms (%zu open, "
                    "%zu after the first round)\n",
                    road_name(road), clients, static_cast<long long>(released_ms),
                    platform::open_handle_count().value_or(0), *held_after_first_round);
            }
            expect_healthy(road);
        }
        if (!held_after_first_round) {
            held_after_first_round = platform::open_handle_count();
            ASSERT_TRUE(held_after_first_round.has_value()) << "the system does not tell the open handles";
        }
    }
}

// Points every worker of the engine's runtime at a name server that never answers (on
// Windows, a stand-in for the system's lookup call that holds every name), for as long as it
// lives.
class UnansweredLookups {
public:
#ifdef _WIN32
    UnansweredLookups() : held_(std::make_shared<Held>()) {
        platform::NameResolverSettings settings;
        settings.stand_in = [held = held_](
                                const std::string&,
                                std::uint16_t) -> Result<std::vector<boost::asio::ip::tcp::endpoint>> {
            std::unique_lock lock(held->mutex);
            held->wake.wait(lock, [&] { return held->released; });
            return make_error("released");
        };
        for_each_worker(
            [&](boost::asio::io_context& context) { platform::configure_name_resolver(context, settings); });
    }
#else
    UnansweredLookups()
        : socket_(io_, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
        platform::NameResolverSettings settings;
        settings.name_servers = "127.0.0.1:" + std::to_string(socket_.local_endpoint().port());
        settings.name_servers_only = true;
        // Far beyond what the test waits: only a dropped lookup lets an exchange end in time.
        settings.timeout = 60s;
        settings.tries = 1;
        for_each_worker(
            [&](boost::asio::io_context& context) { platform::configure_name_resolver(context, settings); });
    }
#endif
    ~UnansweredLookups() {
        for_each_worker([](boost::asio::io_context& context) {
            platform::configure_name_resolver(context, std::nullopt);
        });
#ifdef _WIN32
        std::lock_guard lock(held_->mutex);
        held_->released = true;
        held_->wake.notify_all();
#endif
    }

private:
    template <typename Action>
    static void for_each_worker(Action action) {
        auto& runtime = platform::Runtime::shared();
        for (std::size_t i = 0; i < runtime.worker_count(); ++i) action(runtime.worker(i));
    }

#ifdef _WIN32
    struct Held {
        std::mutex mutex;
        std::condition_variable wake;
        bool released = false;
    };
    std::shared_ptr<Held> held_;
#else
    boost::asio::io_context io_;
    boost::asio::ip::udp::socket socket_;  // bound and never read: queries go unanswered
#endif
};

TEST_F(Robustness, AClientThatLeavesDuringALookupTakesItsExchangeAlong) {
    UnansweredLookups lookups;
    for (Road road : {Road::Plain, Road::Tunnel}) {
        SCOPED_TRACE(road_name(road));
        const std::size_t before_events = engine_->events().size();
        {
            auto connection = TestSocket::connect(engine_->port());
            std::unique_ptr<ProxyTunnelClient> tunnel;
            if (road == Road::Plain) {
                ASSERT_TRUE(connection.send(testing::http_request(
                    "GET", "http://unanswered.nimbrel.test/wait", "unanswered.nimbrel.test")));
            } else {
                tunnel = std::make_unique<ProxyTunnelClient>(engine_->port());
                auto reply = tunnel->send_connect("unanswered.nimbrel.test:443");
                ASSERT_TRUE(reply && reply->status == 200);
                ASSERT_TRUE(tunnel->start_tls(our_root(), "unanswered.nimbrel.test")) << tunnel->error();
                ASSERT_TRUE(tunnel->tls().send(testing::http_request("GET", "/wait", "x")));
            }
            // The first form is sent before the lookup starts.
            ASSERT_TRUE(eventually([&] { return engine_->events().size() >= before_events + 1; }));
        }  // the client leaves while the name is looked up
        auto events = events_after(before_events, 2);
        ASSERT_EQ(events.size(), 2u) << "the exchange waited for its lookup";
        EXPECT_EQ(events[0].kind, Kind::SessionCreated);
        EXPECT_EQ(events[1].kind, Kind::Error);
        EXPECT_EQ(events[1].error, std::string(road == Road::Plain ? "" : "HTTPS connection error: ") +
                                       std::string(client_left_text));
    }
}

TEST_F(Robustness, BytesSentWhileAnExchangeWaitsAreTheNextRequestsAndHalfClosingLeaves) {
    // The origin answers each request only after a pause, so the second request of each
    // connection arrives while the first one waits on the upstream.
    UpstreamServer slow(UpstreamServer::answering([](const HttpMessage& request) {
        std::this_thread::sleep_for(200ms);
        const std::size_t start = request.start_line.find(' ') + 1;
        const std::string target =
            request.start_line.substr(start, request.start_line.find(' ', start) - start);
        return testing::make_response("HTTP/1.1 200 OK", {{"Content-Length", std::to_string(target.size())}},
                                      target);
    }));
    const std::string base = "http://127.0.0.1:" + std::to_string(slow.port());
    {
        auto connection = TestSocket::connect(engine_->port());
        ASSERT_TRUE(connection.send(testing::http_request("GET", base + "/first", "x")));
        ASSERT_TRUE(eventually([&] { return slow.requests().size() == 1; }));
        ASSERT_TRUE(connection.send(testing::http_request("POST", base + "/second", "x", "body") +
                                    testing::http_request("GET", base + "/third", "x")));
        for (const char* expected : {"/first", "/second", "/third"}) {
            auto reply = connection.read_message(MessageKind::Response);
            ASSERT_TRUE(reply.has_value()) << expected;
            EXPECT_EQ(reply->body, expected);
        }
    }
    auto events = engine_->wait_for_events(6);
    EXPECT_EQ(testing::error_texts(events).size(), 0u);
    EXPECT_EQ(testing::session_events(events).size(), 6u);

    // Half-close is off: ending the sending side while a request is handled is leaving.
    auto connection = TestSocket::connect(engine_->port());
    ASSERT_TRUE(connection.send(testing::http_request("GET", base + "/half", "x")));
    connection.shutdown_send();
    EXPECT_TRUE(connection.read_to_end().empty());
    auto after = engine_->wait_for_events(8);
    ASSERT_EQ(after.size(), 8u);
    EXPECT_EQ(after[6].kind, Kind::SessionCreated);
    EXPECT_EQ(after[7].error, client_left_text);
}

// ---- replies framed for their reader ------------------------------------------------------

TEST_F(Robustness, TheConnectAnswerCarriesNoLength) {
    auto origin = tls_upstream(testing::UpstreamBehaviour::Respond);
    auto connection = TestSocket::connect(engine_->port());
    ASSERT_TRUE(connection.send("CONNECT 127.0.0.1:" + std::to_string(origin->port()) +
                                " HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        std::string more = connection.receive_some();
        ASSERT_FALSE(more.empty());
        head += more;
    }
    head = head.substr(0, head.find("\r\n\r\n") + 4);
    EXPECT_TRUE(starts_with(head, "HTTP/1.1 200 OK\r\nconnection: keep-alive\r\ndate: ")) << head;
    EXPECT_EQ(head.find("content-length"), std::string::npos) << head;
    EXPECT_EQ(head.find("transfer-encoding"), std::string::npos) << head;
}

TEST_F(Robustness, AnAsteriskTargetGoesUpstreamAsItCame) {
    auto origin = tls_upstream(testing::UpstreamBehaviour::Respond);
    auto client = open_tunnel(origin->port());
    auto reply = client->tls().exchange("OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->body, "upstream saw OPTIONS *");
    auto received = origin->received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].target, "*");
}

TEST_F(Robustness, AnHttp10ClientGetsAChunkedAnswerWithItsLength) {
    const std::string chunked_body = "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
    UpstreamServer plain_origin(UpstreamServer::answering([&](const HttpMessage&) {
        return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Kept: 1\r\n\r\n" + chunked_body;
    }));
    auto tls_origin = tls_upstream(testing::UpstreamBehaviour::Respond, [&](const HttpMessage&) {
        testing::CannedReply canned;
        canned.headers = {{"Transfer-Encoding", "chunked"}, {"X-Kept", "1"}};
        canned.body = chunked_body;
        return canned;
    });
    for (Road road : {Road::Plain, Road::Tunnel}) {
        SCOPED_TRACE(road_name(road));
        std::string raw;
        if (road == Road::Plain) {
            auto connection = TestSocket::connect(engine_->port());
            ASSERT_TRUE(connection.send(
                testing::http_request("GET", "http://127.0.0.1:" + std::to_string(plain_origin.port()) + "/",
                                      "x", "", "", "HTTP/1.0")));
            raw = connection.read_to_end();
        } else {
            auto client = open_tunnel(tls_origin->port());
            ASSERT_TRUE(client->tls().send(testing::http_request("GET", "/", "x", "", "", "HTTP/1.0")));
            for (std::string more = client->tls().receive_some(); !more.empty();
                 more = client->tls().receive_some()) {
                raw += more;
            }
        }
        const std::size_t end = raw.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << raw;
        const std::string head = raw.substr(0, end + 2);
        EXPECT_NE(head.find("content-length: 11\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("x-kept: 1\r\n"), std::string::npos) << head;
        EXPECT_EQ(head.find("transfer-encoding"), std::string::npos) << head;
        // The whole body, then the end of the connection.
        EXPECT_EQ(raw.substr(end + 4), "hello world");
    }
}

// ---- the runtime itself ----------------------------------------------------------------

TEST(RuntimeWorkers, AHandlerThatThrowsEndsOnlyItself) {
    platform::Runtime runtime(2, 1);
    for (int i = 0; i < 4; ++i) {
        boost::asio::post(runtime.executor(), [] { throw std::runtime_error("a fault inside one handler"); });
    }
    // Both workers have met a fault by now, and both still serve.
    std::promise<int> served;
    auto result = served.get_future();
    std::atomic<int> count{0};
    for (int i = 0; i < 8; ++i) {
        boost::asio::post(runtime.executor(), [&] {
            if (++count == 8) served.set_value(count.load());
        });
    }
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), 8);
}

}  // namespace
}  // namespace nimbrel::proxy
