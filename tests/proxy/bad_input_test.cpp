// Broken clients and broken origin servers: each ends its own exchange with the reply or
// the closed connection it deserves, the capture events say what happened, and the
// listener goes on serving.

#include <gtest/gtest.h>

#include <functional>

#include "support/proxy_fixture.h"
#include "support/socket_calls.h"
#include "support/upstream_server.h"

using namespace nimbrel;
using namespace nimbrel::testing;
using Kind = proxy::CaptureEvent::Kind;

namespace {

enum class Origin { Unused, Refusing, Unresolvable, ResetAfterRequest, CloseWithoutReply, CloseMidBody };
enum class ClientEnd { ReadReply, VanishAfterSending };

struct ExpectedEvent {
    Kind kind;
    std::string text_prefix;              // error text (Error) or record error (Updated)
    std::optional<std::uint16_t> status;  // record status (Updated)
};

struct BadCase {
    const char* name;
    Origin origin;
    std::function<std::string(const std::string& target)> request;
    ClientEnd end;
    int reply_status;  // 0: the connection is closed without a reply
    std::string reply_prefix;
    std::vector<ExpectedEvent> events;
};

UpstreamServer::ConnectionHandler origin_behaviour(Origin origin) {
    return [origin](TestSocket& socket, UpstreamServer& server) {
        auto request = socket.read_message(MessageKind::Request);
        if (!request) return;
        server.record(*request);
        switch (origin) {
            case Origin::ResetAfterRequest:
                socket.reset();
                break;
            case Origin::CloseWithoutReply:
                socket.close();
                break;
            case Origin::CloseMidBody:
                socket.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b");
                socket.close();
                break;
            default:
                break;
        }
    };
}

std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

const std::string service_failure = "error from user's Service";

}  // namespace

TEST(BadInput, EachFailureEndsOnlyItsOwnExchange) {
    const std::vector<BadCase> cases = {
        {"malformed request line",
         Origin::Unused,
         [](const std::string&) { return std::string("GARBAGE\r\n\r\n"); },
         ClientEnd::ReadReply,
         0,
         "",
         {{Kind::Error, "", {}}}},
        {"oversized head",
         Origin::Unused,
         [](const std::string& target) {
             return "GET " + target + " HTTP/1.1\r\nX-Big: " + std::string(420 * 1024, 'a') + "\r\n\r\n";
         },
         ClientEnd::ReadReply,
         0,
         "",
         {{Kind::Error, "", {}}}},
        {"invalid header bytes",
         Origin::Unused,
         [](const std::string& target) {
             return "GET " + target +
                    " HTTP/1.1\r\nX-Bad: a\x01"
                    "b\r\n\r\n";
         },
         ClientEnd::ReadReply,
         0,
         "",
         {{Kind::Error, "", {}}}},
        {"conflicting length and chunked coding",
         Origin::Unused,
         [](const std::string& target) {
             return "POST " + target +
                    " HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: "
                    "chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
         },
         ClientEnd::ReadReply,
         400,
         "bad Transfer-Encoding",
         {{Kind::Error, "bad Transfer-Encoding", {}}}},
        {"two different lengths",
         Origin::Unused,
         [](const std::string& target) {
             return "POST " + target +
                    " HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd";
         },
         ClientEnd::ReadReply,
         400,
         "multiple Content-Length",
         {{Kind::Error, "multiple Content-Length", {}}}},
        {"tls handshake to the plain port",
         Origin::Unused,
         [](const std::string&) { return std::string("\x16\x03\x01\x00\x05hello", 10); },
         ClientEnd::ReadReply,
         0,
         "",
         {{Kind::Error, "", {}}}},
        {"client vanishes mid-body",
         Origin::Unused,
         [](const std::string& target) {
             return "POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nonly part";
         },
         ClientEnd::VanishAfterSending,
         0,
         "",
         {{Kind::Error, service_failure, {}}}},
        {"absurd declared length",
         Origin::Unused,
         [](const std::string& target) {
             return "POST " + target +
                    " HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999\r\n\r\nsome bytes";
         },
         ClientEnd::VanishAfterSending,
         0,
         "",
         {{Kind::Error, service_failure, {}}}},
        {"upstream refusing",
         Origin::Refusing,
         get,
         ClientEnd::ReadReply,
         502,
         "connection error: ",
         {{Kind::SessionCreated, "", {}}, {Kind::SessionUpdated, "connection error: ", 502}}},
        {"upstream name unknown",
         Origin::Unresolvable,
         get,
         ClientEnd::ReadReply,
         502,
         "dns error: ",
         {{Kind::SessionCreated, "", {}}, {Kind::SessionUpdated, "dns error: ", 502}}},
        {"upstream resets",
         Origin::ResetAfterRequest,
         get,
         ClientEnd::ReadReply,
         0,
         "",
         {{Kind::SessionCreated, "", {}}, {Kind::Error, service_failure, {}}}},
        {"upstream closes without a reply",
         Origin::CloseWithoutReply,
         get,
         ClientEnd::ReadReply,
         0,
         "",
         {{Kind::SessionCreated, "", {}}, {Kind::Error, service_failure, {}}}},
        {"upstream closes mid-response",
         Origin::CloseMidBody,
         get,
         ClientEnd::ReadReply,
         0,
         "",
         {{Kind::SessionCreated, "", {}}, {Kind::Error, service_failure, {}}}},
    };

    ProxyFixture proxy;
    UpstreamServer healthy(UpstreamServer::fixed("text/plain", "fine"));
    for (const auto& c : cases) {
        std::unique_ptr<UpstreamServer> origin;
        std::string target;
        switch (c.origin) {
            case Origin::Unused:
                target = "http://127.0.0.1:" + std::to_string(healthy.port()) + "/";
                break;
            case Origin::Refusing:
                target = "http://127.0.0.1:" + std::to_string(sockets::closed_loopback_port()) + "/";
                break;
            case Origin::Unresolvable:
                target = "http://nonexistent.invalid/";
                break;
            default:
                origin = std::make_unique<UpstreamServer>(origin_behaviour(c.origin));
                target = "http://127.0.0.1:" + std::to_string(origin->port()) + "/";
                break;
        }

        auto client = proxy.connect(std::chrono::seconds(30));
        ASSERT_TRUE(client.valid()) << c.name;
        (void)client.send(c.request(target));  // the proxy may close while a long head is still going out
        if (c.end == ClientEnd::VanishAfterSending) {
            client.close();
        } else if (c.reply_status == 0) {
            EXPECT_TRUE(client.peer_closed()) << c.name;
        } else {
            auto reply = client.read_message(MessageKind::Response);
            ASSERT_TRUE(reply) << c.name;
            EXPECT_EQ(reply->status, c.reply_status) << c.name;
            EXPECT_EQ(reply->body.rfind(c.reply_prefix, 0), 0u) << c.name << ": " << reply->body;
            EXPECT_FALSE(reply->header("content-type")) << c.name;
        }

        for (const auto& expected : c.events) {
            auto event = proxy.events().next(std::chrono::seconds(30));
            ASSERT_TRUE(event) << c.name;
            EXPECT_EQ(event->kind, expected.kind) << c.name;
            if (expected.kind == Kind::Error) {
                EXPECT_FALSE(event->error.empty()) << c.name;
                EXPECT_EQ(event->error.rfind(expected.text_prefix, 0), 0u) << c.name << ": " << event->error;
            } else if (expected.kind == Kind::SessionUpdated) {
                EXPECT_EQ(event->session.status, expected.status) << c.name;
                ASSERT_TRUE(event->session.error) << c.name;
                EXPECT_EQ(event->session.error->rfind(expected.text_prefix, 0), 0u) << c.name;
                EXPECT_EQ(event->session.responseBodyKind, "empty") << c.name;
                EXPECT_EQ(event->session.size, 0u) << c.name;
            } else {
                EXPECT_FALSE(event->session.status) << c.name;
            }
        }
        EXPECT_FALSE(proxy.events().next(std::chrono::milliseconds(100)))
            << c.name << ": unexpected extra event";

        // The listener and the process are unharmed: a normal exchange still works.
        auto next = proxy.connect();
        ASSERT_TRUE(next.send(get("http://127.0.0.1:" + std::to_string(healthy.port()) + "/after")))
            << c.name;
        auto reply = next.read_message(MessageKind::Response);
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->body, "fine") << c.name;
        ASSERT_TRUE(proxy.events().next()) << c.name;
        ASSERT_TRUE(proxy.events().next()) << c.name;
    }
}
