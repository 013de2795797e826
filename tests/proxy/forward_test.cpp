// Plain-HTTP forwarding through a running engine, against origin servers started here.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <regex>

#include "model/json.h"
#include "support/proxy_fixture.h"
#include "support/upstream_server.h"

using namespace nimbrel;
using namespace nimbrel::testing;
using Kind = proxy::CaptureEvent::Kind;

namespace {

std::string sha256(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 15]);
    }
    return text;
}

std::string patterned(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (auto& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string url(std::uint16_t port, std::string_view path) {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

// Takes the two events of one exchange and checks they belong together.
std::pair<model::SessionDetail, model::SessionDetail> exchange_events(CaptureLog& log) {
    auto created = log.next();
    auto updated = log.next();
    EXPECT_TRUE(created && updated);
    if (!created || !updated) return {};
    EXPECT_EQ(created->kind, Kind::SessionCreated);
    EXPECT_EQ(updated->kind, Kind::SessionUpdated);
    EXPECT_EQ(created->session.id, updated->session.id);
    return {created->session, updated->session};
}

}  // namespace

TEST(PlainForwarding, GetGoesUpstreamInOriginFormAndBothRecordsAreExact) {
    UpstreamServer upstream(UpstreamServer::answering([](const HttpMessage&) {
        return make_response(
            "HTTP/1.1 200 OK",
            {{"Content-Type", "application/json"}, {"X-Upstream", "yes"}, {"Content-Length", "11"}},
            R"({"ok":true})");
    }));
    ProxyFixture proxy;
    auto client = proxy.connect();
    const std::string target = url(upstream.port(), "/a/b?c=1");
    ASSERT_TRUE(client.send("GET " + target +
                            " HTTP/1.1\r\nHost: client.example\r\nUser-Agent: T/1\r\n"
                            "Proxy-Connection: keep-alive\r\n\r\n"));
    auto reply = client.read_message(MessageKind::Response);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->start_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(reply->body, R"({"ok":true})");
    // Names go out in lower case, in the upstream's order, and a Date is added.
    std::vector<std::string> names = {"content-type", "x-upstream", "content-length", "date"};
    EXPECT_EQ(reply->header_names(), names);

    auto requests = upstream.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].start_line, "GET /a/b?c=1 HTTP/1.1");
    const std::string host = "127.0.0.1:" + std::to_string(upstream.port());
    std::vector<std::pair<std::string, std::string>> sent = {
        {"host", host}, {"user-agent", "T/1"}, {"proxy-connection", "keep-alive"}};
    EXPECT_EQ(requests[0].headers, sent);

    auto [first, done] = exchange_events(proxy.events());
    const std::string remote = client.local_address();
    const std::string common_head = R"({"id":")" + first.id + R"(","method":"GET",)";
    const std::string location = R"("scheme":"HTTP","host":")" + host + R"(","path":"/a/b?c=1",)";
    const std::string request_headers = R"("requestHeaders":[{"name":"host","value":"client.example"},)"
                                        R"({"name":"user-agent","value":"T/1"},)"
                                        R"({"name":"proxy-connection","value":"keep-alive"}],)";
    EXPECT_EQ(
        model::to_compact_json(model::to_json(first)),
        common_head + R"("status":null,)" + location + R"("contentType":"","size":0,"durationMs":null,)" +
            R"("startedAt":")" + first.startedAt + R"(","decrypted":false,"url":")" + target + R"(",)" +
            R"("remoteAddress":")" + remote + R"(",)" + request_headers +
            R"("responseHeaders":[],"requestBodyKind":"empty","requestBody":"","responseBodyKind":"empty",)"
            R"("responseBody":"","error":null})");
    ASSERT_TRUE(done.durationMs);
    EXPECT_EQ(model::to_compact_json(model::to_json(done)),
              common_head + R"("status":200,)" + location + R"("contentType":"application/json","size":11,)" +
                  R"("durationMs":)" + std::to_string(*done.durationMs) + R"(,"startedAt":")" +
                  first.startedAt + R"(","decrypted":false,"url":")" + target + R"(","remoteAddress":")" +
                  remote + R"(",)" + request_headers +
                  R"("responseHeaders":[{"name":"content-type","value":"application/json"},)"
                  R"({"name":"x-upstream","value":"yes"},{"name":"content-length","value":"11"}],)"
                  R"("requestBodyKind":"empty","requestBody":"","responseBodyKind":"json",)"
                  R"("responseBody":"{\"ok\":true}","error":null})");
    EXPECT_TRUE(std::regex_match(first.startedAt, std::regex(R"(\d\d:\d\d:\d\d)")));
}

TEST(PlainForwarding, KeepAliveRequestsAreServedInOrderEachOnAFreshUpstreamConnection) {
    UpstreamServer upstream(UpstreamServer::answering([](const HttpMessage& request) {
        std::string body = "you asked " + request.start_line;
        return make_response("HTTP/1.1 200 OK", {{"Content-Length", std::to_string(body.size())}}, body);
    }));
    ProxyFixture proxy;
    auto client = proxy.connect();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client.send("GET " + url(upstream.port(), "/" + std::to_string(i)) +
                                " HTTP/1.1\r\nHost: x\r\n\r\n"));
        auto reply = client.read_message(MessageKind::Response);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, "you asked GET /" + std::to_string(i) + " HTTP/1.1");
    }
    for (int i = 0; i < 3; ++i) {
        auto [first, done] = exchange_events(proxy.events());
        EXPECT_EQ(done.path, "/" + std::to_string(i));
    }
    EXPECT_EQ(upstream.connections(), 3u);
}

TEST(PlainForwarding, MebibyteBodiesPassByteExactBothWays) {
    const std::string request_body = patterned(3 * 1024 * 1024 + 17);
    const std::string response_body = patterned(5 * 1024 * 1024 + 3);
    UpstreamServer upstream(UpstreamServer::answering([&](const HttpMessage& request) {
        std::string digest = sha256(request.body);
        return make_response("HTTP/1.1 201 Created",
                             {{"Content-Type", "application/octet-stream"},
                              {"X-Request-Sha", digest},
                              {"Transfer-Encoding", "chunked"}},
                             "") +
               "100000\r\n" + response_body.substr(0, 0x100000) + "\r\n" + std::to_string(0) + "\r\n\r\n";
    }));
    ProxyFixture proxy(loopback_settings(1));
    struct Case {
        const char* name;
        bool chunked_request;
    };
    for (const Case& c : {Case{"content-length", false}, Case{"chunked", true}}) {
        auto client = proxy.connect(std::chrono::seconds(30));
        std::string head = "POST " + url(upstream.port(), "/upload") +
                           " HTTP/1.1\r\nHost: x\r\nContent-Type: application/octet-stream\r\n";
        if (c.chunked_request) {
            std::string chunks;
            for (std::size_t at = 0; at < request_body.size(); at += 65536) {
                auto piece = request_body.substr(at, 65536);
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                chunks += size + piece + "\r\n";
            }
            ASSERT_TRUE(client.send(head + "Transfer-Encoding: chunked\r\n\r\n" + chunks + "0\r\n\r\n"));
        } else {
            ASSERT_TRUE(client.send(head + "Content-Length: " + std::to_string(request_body.size()) +
                                    "\r\n\r\n" + request_body));
        }
        auto reply = client.read_message(MessageKind::Response);
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->status, 201);
        EXPECT_TRUE(reply->chunked);
        EXPECT_EQ(reply->header("x-request-sha"), sha256(request_body)) << c.name;
        EXPECT_EQ(sha256(reply->body), sha256(response_body.substr(0, 0x100000))) << c.name;
        auto [first, done] = exchange_events(proxy.events());
        EXPECT_EQ(first.size, request_body.size());
        EXPECT_EQ(first.requestBodyKind, "truncated");
        EXPECT_EQ(done.size, 0x100000u);
        EXPECT_EQ(done.responseBodyKind, "truncated");
        EXPECT_LE(done.responseBody.size(), 1024u);
    }
}

TEST(PlainForwarding, ResponseFramingCases) {
    struct Case {
        const char* name;
        std::string method;
        std::string upstream_reply;
        bool upstream_closes;
        int status;
        std::string body;
        bool client_connection_closed;
    };
    const std::vector<Case> cases = {
        {"head skips the announced body", "HEAD",
         make_response("HTTP/1.1 200 OK", {{"Content-Length", "1234"}}, ""), false, 200, "", false},
        {"interim 100 is read past", "GET",
         "HTTP/1.1 100 Continue\r\n\r\n" + make_response("HTTP/1.1 200 OK", {{"Content-Length", "2"}}, "ok"),
         false, 200, "ok", false},
        {"empty chunked body has one terminator", "GET",
         make_response("HTTP/1.1 200 OK", {{"Transfer-Encoding", "chunked"}}, "0\r\n\r\n"), false, 200, "",
         false},
        {"close-delimited body gets a length", "GET", make_response("HTTP/1.1 200 OK", {}, "until close"),
         true, 200, "until close", false},
        {"no content", "GET", make_response("HTTP/1.1 204 No Content", {}, ""), false, 204, "", false},
        {"not modified", "GET", make_response("HTTP/1.1 304 Not Modified", {{"ETag", "\"x\""}}, ""), false,
         304, "", false},
        {"switching protocols ends the client connection", "GET",
         make_response("HTTP/1.1 101 Switching Protocols",
                       {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}}, ""),
         false, 101, "", true},
    };
    for (const auto& c : cases) {
        UpstreamServer upstream([&c](TestSocket& socket, UpstreamServer& server) {
            auto request = socket.read_message(MessageKind::Request);
            if (!request) return;
            server.record(*request);
            socket.send(c.upstream_reply);
            if (c.upstream_closes)
                socket.close();
            else
                socket.read_to_end();
        });
        ProxyFixture proxy;
        auto client = proxy.connect();
        ASSERT_TRUE(client.send(c.method + " " + url(upstream.port(), "/") + " HTTP/1.1\r\nHost: x\r\n\r\n"))
            << c.name;
        auto reply =
            client.read_message(c.method == "HEAD" ? MessageKind::ResponseToHead : MessageKind::Response);
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->status, c.status) << c.name;
        EXPECT_EQ(reply->body, c.body) << c.name;
        if (c.client_connection_closed) {
            EXPECT_TRUE(client.peer_closed()) << c.name;
        } else {
            // The connection is still usable: a second exchange on it goes through.
            UpstreamServer second(UpstreamServer::fixed("text/plain", "again"));
            ASSERT_TRUE(client.send("GET " + url(second.port(), "/") + " HTTP/1.1\r\nHost: x\r\n\r\n"))
                << c.name;
            auto next = client.read_message(MessageKind::Response);
            ASSERT_TRUE(next) << c.name;
            EXPECT_EQ(next->body, "again") << c.name;
        }
        auto [first, done] = exchange_events(proxy.events());
        EXPECT_EQ(done.status, std::optional<std::uint16_t>(static_cast<std::uint16_t>(c.status))) << c.name;
    }
}

TEST(PlainForwarding, ExpectContinueIsAnsweredBeforeTheBodyIsRead) {
    UpstreamServer upstream(UpstreamServer::answering([](const HttpMessage& request) {
        return make_response("HTTP/1.1 200 OK", {{"Content-Length", std::to_string(request.body.size())}},
                             request.body);
    }));
    ProxyFixture proxy;
    auto client = proxy.connect();
    ASSERT_TRUE(client.send("PUT " + url(upstream.port(), "/") +
                            " HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
    auto go_ahead = client.read_message(MessageKind::Response);
    ASSERT_TRUE(go_ahead);
    EXPECT_EQ(go_ahead->status, 100);
    ASSERT_TRUE(client.send("hello"));
    auto reply = client.read_message(MessageKind::Response);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "hello");
    auto [first, done] = exchange_events(proxy.events());
    EXPECT_EQ(first.requestBody, "hello");
}

TEST(PlainForwarding, Http10RequestGoesUpstreamAsHttp11) {
    UpstreamServer upstream(UpstreamServer::fixed("text/plain", "hi"));
    ProxyFixture proxy;
    auto client = proxy.connect();
    ASSERT_TRUE(client.send("GET " + url(upstream.port(), "/old") + " HTTP/1.0\r\n\r\n"));
    auto reply = client.read_message(MessageKind::Response);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "hi");
    EXPECT_TRUE(client.peer_closed());
    ASSERT_EQ(upstream.requests().size(), 1u);
    EXPECT_EQ(upstream.requests()[0].start_line, "GET /old HTTP/1.1");
    EXPECT_EQ(upstream.requests()[0].header("host"), "127.0.0.1:" + std::to_string(upstream.port()));
}

TEST(PlainForwarding, Ipv6LiteralTargetReachesItsServer) {
    std::unique_ptr<UpstreamServer> upstream;
    try {
        upstream = std::make_unique<UpstreamServer>(UpstreamServer::fixed("text/plain", "over six"), "::1");
    } catch (const std::exception&) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    ProxyFixture proxy;
    auto client = proxy.connect();
    const std::string target = "http://[::1]:" + std::to_string(upstream->port()) + "/six";
    ASSERT_TRUE(client.send("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto reply = client.read_message(MessageKind::Response);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "over six");
    auto [first, done] = exchange_events(proxy.events());
    EXPECT_EQ(done.host, "[::1]:" + std::to_string(upstream->port()));
    EXPECT_EQ(done.url, target);
    EXPECT_EQ(upstream->requests().at(0).header("host"), "[::1]:" + std::to_string(upstream->port()));
}

TEST(PlainForwarding, UnusableTargetIsAnsweredWith400AndBothForms) {
    ProxyFixture proxy;
    struct Case {
        const char* target;
        const char* text;
    };
    for (const Case& c : {Case{"example.com:80", "missing scheme in absolute URI"},
                          Case{"http:///nohost", "missing host in absolute URI"}}) {
        auto client = proxy.connect();
        ASSERT_TRUE(client.send(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        auto reply = client.read_message(MessageKind::Response);
        ASSERT_TRUE(reply) << c.target;
        EXPECT_EQ(reply->status, 400);
        EXPECT_EQ(reply->body, c.text);
        EXPECT_FALSE(reply->header("content-type"));
        auto [first, done] = exchange_events(proxy.events());
        EXPECT_EQ(first, done);
        EXPECT_EQ(done.status, std::optional<std::uint16_t>(400));
        EXPECT_EQ(done.scheme, "HTTP");
        EXPECT_EQ(done.host, "");
        EXPECT_EQ(done.path, "");
        EXPECT_EQ(done.error, std::optional<std::string>(c.text));
        EXPECT_EQ(done.requestHeaders, (model::HeaderList{{"host", "x"}}));
    }
}

TEST(PlainForwarding, OriginFormRequestsAreNotRecorded) {
    ProxyFixture proxy;
    auto client = proxy.connect();
    ASSERT_TRUE(client.send("GET /no-such-helper-route HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto reply = client.read_message(MessageKind::Response);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404);
    EXPECT_FALSE(proxy.events().next(std::chrono::milliseconds(200)));
}
