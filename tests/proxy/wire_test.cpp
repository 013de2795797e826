#include "proxy/wire.h"

#include <gtest/gtest.h>

using namespace nimbrel;
using namespace nimbrel::proxy;

namespace {

Reply make_reply(unsigned status, model::HeaderList headers, std::string body) {
    Reply reply;
    reply.status = status;
    reply.headers = std::move(headers);
    reply.body = std::move(body);
    return reply;
}

}  // namespace

TEST(ReplyWire, WritesLowerCaseHeadersInOrderWithFraming) {
    struct Case {
        const char* name;
        Reply reply;
        bool head_request;
        std::string expected_head;
        BodyFraming framing;
    };
    const std::string date = "Thu, 01 Jan 1970 00:00:00 GMT";
    const std::vector<Case> cases = {
        {"own text reply", Reply::text(502, "connection error: x"), false,
         "HTTP/1.1 502 Bad Gateway\r\ncontent-length: 19\r\ndate: " + date + "\r\n\r\n", BodyFraming::Raw},
        {"upstream order kept", make_reply(200, {{"X-B", "2"}, {"Content-Length", "2"}, {"Date", "d"}}, "ok"),
         false, "HTTP/1.1 200 OK\r\nx-b: 2\r\ncontent-length: 2\r\ndate: d\r\n\r\n", BodyFraming::Raw},
        {"chunked kept chunked", make_reply(200, {{"transfer-encoding", "chunked"}}, ""), false,
         "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\ndate: " + date + "\r\n\r\n", BodyFraming::Chunked},
        {"head keeps declared length", make_reply(200, {{"content-length", "1234"}}, ""), true,
         "HTTP/1.1 200 OK\r\ncontent-length: 1234\r\ndate: " + date + "\r\n\r\n", BodyFraming::None},
        {"no content", make_reply(204, {}, ""), false,
         "HTTP/1.1 204 No Content\r\ndate: " + date + "\r\n\r\n", BodyFraming::None},
        {"wrong length corrected", make_reply(200, {{"content-length", "9"}, {"content-length", "9"}}, "abc"),
         false, "HTTP/1.1 200 OK\r\ncontent-length: 3\r\ndate: " + date + "\r\n\r\n", BodyFraming::Raw},
        {"unknown status", make_reply(555, {{"content-length", "0"}}, ""), false,
         "HTTP/1.1 555 \r\ncontent-length: 0\r\ndate: " + date + "\r\n\r\n", BodyFraming::Raw},
    };
    for (const auto& c : cases) {
        AnsweredRequest request;
        if (c.head_request) request.method = AnsweredRequest::Method::Head;
        auto plan = plan_reply(c.reply, request, date);
        EXPECT_EQ(plan.head, c.expected_head) << c.name;
        EXPECT_EQ(plan.framing, c.framing) << c.name;
    }
}

TEST(ReplyWire, CodingWithoutChunkedIsDelimitedByClose) {
    auto plan = plan_reply(make_reply(200, {{"transfer-encoding", "gzip"}}, "zz"), {}, "d");
    EXPECT_TRUE(plan.close_delimited);
    EXPECT_EQ(plan.framing, BodyFraming::Raw);
}

TEST(ReplyWire, FramingFollowsTheRequestItAnswers) {
    using Method = AnsweredRequest::Method;
    struct Case {
        const char* name;
        Reply reply;
        AnsweredRequest request;
        std::string expected_head;
        BodyFraming framing;
    };
    const std::string date = "d";
    const std::vector<Case> cases = {
        {"tunnel opened: no length",
         make_reply(200, {{"connection", "keep-alive"}}, ""),
         {Method::Connect, 11},
         "HTTP/1.1 200 OK\r\nconnection: keep-alive\r\ndate: d\r\n\r\n",
         BodyFraming::None},
        {"refused CONNECT keeps its text",
         Reply::text(400, "invalid port"),
         {Method::Connect, 11},
         "HTTP/1.1 400 Bad Request\r\ncontent-length: 12\r\ndate: d\r\n\r\n",
         BodyFraming::Raw},
        {"HTTP/1.0 client gets a length instead of chunks",
         make_reply(200, {{"transfer-encoding", "chunked"}, {"x-a", "1"}}, "hello"),
         {Method::Other, 10},
         "HTTP/1.1 200 OK\r\nx-a: 1\r\ncontent-length: 5\r\ndate: d\r\n\r\n",
         BodyFraming::Raw},
        {"HTTP/1.0 client and a coding that ends with the connection",
         make_reply(200, {{"transfer-encoding", "gzip"}}, "zz"),
         {Method::Other, 10},
         "HTTP/1.1 200 OK\r\ncontent-length: 2\r\ndate: d\r\n\r\n",
         BodyFraming::Raw},
        {"HTTP/1.0 HEAD keeps the declared length",
         make_reply(200, {{"transfer-encoding", "chunked"}, {"content-length", "7"}}, ""),
         {Method::Head, 10},
         "HTTP/1.1 200 OK\r\ncontent-length: 7\r\ndate: d\r\n\r\n",
         BodyFraming::None},
        {"HTTP/1.1 client keeps the chunks",
         make_reply(200, {{"transfer-encoding", "chunked"}}, "hello"),
         {Method::Other, 11},
         "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\ndate: d\r\n\r\n",
         BodyFraming::Chunked},
    };
    for (const auto& c : cases) {
        auto plan = plan_reply(c.reply, c.request, date);
        EXPECT_EQ(plan.head, c.expected_head) << c.name;
        EXPECT_EQ(plan.framing, c.framing) << c.name;
        EXPECT_FALSE(plan.close_delimited) << c.name;
    }
}

TEST(UpstreamRequestWire, ReplacesHostInPlaceAndKeepsEverythingElse) {
    model::HeaderList headers = {{"User-Agent", "t"},
                                 {"Host", "client.example"},
                                 {"host", "second"},
                                 {"Proxy-Connection", "keep-alive"},
                                 {"Content-Length", "3"}};
    auto plan = plan_upstream_request("POST", "/a?b=1", headers, "example.com:8080", 3);
    EXPECT_EQ(
        plan.head,
        "POST /a?b=1 HTTP/1.1\r\nuser-agent: t\r\nhost: example.com:8080\r\nproxy-connection: keep-alive\r\n"
        "content-length: 3\r\n\r\n");
    EXPECT_EQ(plan.framing, BodyFraming::Raw);
}

TEST(UpstreamRequestWire, AddsHostWhenAbsentAndLeavesAnInvalidOneAlone) {
    auto added = plan_upstream_request("GET", "/", {{"accept", "*/*"}}, "h", 0);
    EXPECT_EQ(added.head, "GET / HTTP/1.1\r\naccept: */*\r\nhost: h\r\n\r\n");
    EXPECT_EQ(added.framing, BodyFraming::None);
    auto kept = plan_upstream_request("GET", "/", {{"host", "orig"}}, "bad\x01host", 0);
    EXPECT_EQ(kept.head, "GET / HTTP/1.1\r\nhost: orig\r\n\r\n");
}

TEST(UpstreamRequestWire, ChunkedRequestStaysChunked) {
    auto plan = plan_upstream_request("PUT", "/", {{"transfer-encoding", "gzip, Chunked"}}, "h", 0);
    EXPECT_EQ(plan.framing, BodyFraming::Chunked);
    EXPECT_EQ(chunk_size_line(255), "ff\r\n");
}

TEST(HttpDate, UsesImfFixdate) {
    EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(http_date(1700000000), "Tue, 14 Nov 2023 22:13:20 GMT");
}
