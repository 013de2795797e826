// The connection service over an in-memory stream: each request of the table is delivered
// cut in two at every possible point, and one byte per read, and the service must see the
// same requests and write the same replies whatever the cut. Heads whose body length is
// in doubt must be refused the same way at every cut, never read as two requests.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "proxy/http_connection.h"
#include "proxy/message_parser.h"

namespace nimbrel::proxy {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

struct SeenRequest {
    std::string method;
    std::string target;
    std::string body;
    bool operator==(const SeenRequest&) const = default;
};

std::ostream& operator<<(std::ostream& out, const SeenRequest& request) {
    return out << request.method << " " << request.target << " [" << request.body << "]";
}

struct HandlerLog {
    std::vector<SeenRequest> requests;
    /// The value of each request's field "X", as the handler saw it.
    std::vector<std::string> x_values;
};

asio::awaitable<ServiceOutcome> echo_request(IncomingRequest& request, std::shared_ptr<HandlerLog> log) {
    auto body = co_await request.read_body();
    if (!body) co_return ServiceOutcome::failed(body.error());
    log->requests.push_back(
        {std::string(request.method_text()), std::string(request.target()), body.value()});
    log->x_values.emplace_back(first_field_value(request.head().fields, "x").value_or(""));
    ServiceOutcome outcome;
    outcome.reply = Reply::text(200, "saw " + std::string(request.target()) + " " + body.value());
    co_return outcome;
}

// What the client got back: the status and body of each reply, in order, interim answers
// left out.
std::vector<std::pair<unsigned, std::string>> replies_in(std::string_view output) {
    std::vector<std::pair<unsigned, std::string>> replies;
    while (!output.empty()) {
        ResponseParser parser;
        parser.eager(true);
        beast::error_code error;
        std::size_t used = parser.put(asio::buffer(output.data(), output.size()), error);
        if (error || !parser.is_done()) {
            ADD_FAILURE() << "unreadable reply bytes: " << output << " (" << error.message() << ")";
            break;
        }
        output.remove_prefix(used);
        const unsigned status = parser.head().status;
        if (status / 100 != 1) replies.emplace_back(status, parser.body());
    }
    return replies;
}

struct ServedConnection {
    std::vector<SeenRequest> requests;
    std::vector<std::pair<unsigned, std::string>> replies;
    std::vector<std::string> x_values;
    std::optional<Result<ServiceEnd>> end;
};

asio::awaitable<void> serve_into(beast::test::stream& server, beast::flat_buffer& buffer,
                                 RequestHandler handler, std::optional<Result<ServiceEnd>>& end) {
    end.emplace(co_await serve_http_connection(server, buffer, std::move(handler)));
}

// Serves one in-memory connection whose client sends `pieces` one after the other, then
// closes. `read_size` limits every read of the service (0: no limit).
ServedConnection serve_pieces(const std::vector<std::string_view>& pieces, std::size_t read_size = 0) {
    asio::io_context io;
    beast::test::stream client(io), server(io);
    client.connect(server);
    if (read_size != 0) server.read_size(read_size);

    auto log = std::make_shared<HandlerLog>();
    ServedConnection run;
    beast::flat_buffer buffer;
    RequestHandler handler = [log](IncomingRequest& request) { return echo_request(request, log); };
    asio::co_spawn(io, serve_into(server, buffer, handler, run.end), [](std::exception_ptr fault) {
        if (fault) std::rethrow_exception(fault);
    });
    io.poll();
    for (auto piece : pieces) {
        beast::error_code ignored;
        if (!piece.empty()) asio::write(client, asio::buffer(piece.data(), piece.size()), ignored);
        io.poll();
    }
    client.close();
    // Until the service ends (a release of memory may still wait on the context then).
    while (!run.end && io.run_one() > 0) {
    }
    run.requests = log->requests;
    run.x_values = log->x_values;
    run.replies = replies_in(client.str());
    return run;
}

struct SplitCase {
    const char* name;
    std::string bytes;
    std::vector<SeenRequest> requests;
    std::vector<unsigned> statuses;
    bool ends_cleanly;
};

std::vector<SplitCase> split_cases() {
    return {
        {"get without body", "GET /a HTTP/1.1\r\nHost: x\r\n\r\n", {{"GET", "/a", ""}}, {200}, true},
        {"post with length",
         "POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello",
         {{"POST", "/p", "hello"}},
         {200},
         true},
        {"chunked with extension and trailer",
         "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3;ext=1\r\nabc\r\n2\r\nde\r\n0\r\n"
         "X-Trailer: t\r\n\r\n",
         {{"POST", "/c", "abcde"}},
         {200},
         true},
        {"coded then chunked",
         "PUT /g HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
         "2\r\nzz\r\n0\r\n\r\n",
         {{"PUT", "/g", "zz"}},
         {200},
         true},
        {"pipelined pair",
         "GET /1 HTTP/1.1\r\nHost: x\r\n\r\nPOST /2 HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nok",
         {{"GET", "/1", ""}, {"POST", "/2", "ok"}},
         {200, 200},
         true},
        {"continue expected",
         "POST /e HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc",
         {{"POST", "/e", "abc"}},
         {200},
         true},
        {"bare line feeds", "GET /lf HTTP/1.1\nHost: x\n\n", {}, {}, false},
        {"coding not ending in chunked hides a second request",
         "POST /outer HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: "
         "x\r\n\r\n",
         {},
         {400},
         false},
        {"chunked then another coding",
         "POST /o HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n",
         {},
         {400},
         false},
        {"length and chunked",
         "POST /o HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n"
         "0\r\n\r\n",
         {},
         {400},
         false},
        {"chunked and length",
         "POST /o HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n"
         "0\r\n\r\n",
         {},
         {400},
         false},
        {"coding and length",
         "POST /o HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nContent-Length: 4\r\n\r\nabcd",
         {},
         {400},
         false},
        {"differing lengths",
         "POST /o HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
         {},
         {400},
         false},
        {"length not a number",
         "POST /o HTTP/1.1\r\nHost: x\r\nContent-Length: 3x\r\n\r\nabc",
         {},
         {400},
         false},
        {"chunked followed by a stray byte",
         std::string("POST /o HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\xfe\r\n\r\n0\r\n\r\n"),
         {},
         {400},
         false},
        {"same length twice is one length",
         "POST /s HTTP/1.1\r\nHost: x\r\nContent-Length: 2, 2\r\n\r\nab",
         {{"POST", "/s", "ab"}},
         {200},
         true},
        {"coding in an HTTP/1.0 request",
         "POST /o HTTP/1.0\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         {},
         {400},
         false},
    };
}

void expect_run(const SplitCase& c, const ServedConnection& run, const std::string& how) {
    EXPECT_EQ(run.requests, c.requests) << c.name << " " << how;
    std::vector<unsigned> statuses;
    for (const auto& reply : run.replies) statuses.push_back(reply.first);
    EXPECT_EQ(statuses, c.statuses) << c.name << " " << how;
    for (std::size_t i = 0; i < run.replies.size() && i < c.requests.size(); ++i) {
        EXPECT_EQ(run.replies[i].second, "saw " + c.requests[i].target + " " + c.requests[i].body)
            << c.name << " " << how;
    }
    ASSERT_TRUE(run.end.has_value()) << c.name << " " << how << ": the service did not end";
    EXPECT_EQ(run.end->ok(), c.ends_cleanly)
        << c.name << " " << how << (run.end->ok() ? "" : run.end->error());
}

TEST(ServiceSplit, EveryCutGivesTheSameRequestsAndReplies) {
    for (const auto& c : split_cases()) {
        const std::string_view bytes = c.bytes;
        for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
            ServedConnection run = serve_pieces({bytes.substr(0, cut), bytes.substr(cut)});
            expect_run(c, run, "cut at " + std::to_string(cut));
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(ServiceSplit, OneByteAtATime) {
    for (const auto& c : split_cases()) {
        std::vector<std::string_view> bytes;
        for (std::size_t i = 0; i < c.bytes.size(); ++i)
            bytes.push_back(std::string_view(c.bytes).substr(i, 1));
        expect_run(c, serve_pieces(bytes, 1), "byte by byte");
    }
}

TEST(ServiceSplit, LargeBodiesAtSomeCutsAndReadSizes) {
    // Bodies past the size from which buffers are kept and past the first reservation, read
    // straight into their buffer or through the read buffer, with a second request behind.
    for (std::size_t size : {std::size_t{300'000}, std::size_t{1'500'000}}) {
        std::string body(size, '\0');
        for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 13 + i / 4093) % 26);
        for (bool chunked : {false, true}) {
            std::string framed;
            if (chunked) {
                for (std::size_t at = 0; at < size; at += 123'457) {
                    const std::string piece = body.substr(at, 123'457);
                    char line[32];
                    std::snprintf(line, sizeof line, "%zx\r\n", piece.size());
                    framed += line + piece + "\r\n";
                }
                framed = "Transfer-Encoding: chunked\r\n\r\n" + framed + "0\r\n\r\n";
            } else {
                framed = "Content-Length: " + std::to_string(size) + "\r\n\r\n" + body;
            }
            const std::string bytes =
                "POST /big HTTP/1.1\r\nHost: x\r\n" + framed + "GET /next HTTP/1.1\r\nHost: x\r\n\r\n";
            const std::size_t head = bytes.find("\r\n\r\n") + 4;
            for (std::size_t cut : {std::size_t{10}, head, head + 1, bytes.size() / 2, bytes.size() - 3}) {
                for (std::size_t read_size : {std::size_t{0}, std::size_t{1000}, std::size_t{70'000}}) {
                    SCOPED_TRACE(std::to_string(size) + (chunked ? " chunked" : " length") + ", cut at " +
                                 std::to_string(cut) + ", reads of " + std::to_string(read_size));
                    std::string_view view = bytes;
                    ServedConnection run = serve_pieces({view.substr(0, cut), view.substr(cut)}, read_size);
                    ASSERT_EQ(run.requests.size(), 2u);
                    EXPECT_EQ(run.requests[0].body.size(), size);
                    EXPECT_TRUE(run.requests[0].body == body);
                    EXPECT_EQ(run.requests[1], (SeenRequest{"GET", "/next", ""}));
                    ASSERT_TRUE(run.end.has_value());
                    EXPECT_TRUE(run.end->ok());
                }
            }
        }
    }
}

TEST(ServiceSplit, OneFieldMayTakeTheWholeReadLimit) {
    // Sizes around Beast's own field storage limit (just below 64 KiB), and one field that
    // takes nearly all of the read limit: each reaches the handler whole, at any cut. One
    // byte more than the limit fails the connection before the handler sees anything.
    const std::string start = "GET /big HTTP/1.1\r\nHost: x\r\nX: ";
    const std::size_t largest = max_head_bytes - start.size() - 4;
    for (std::size_t size : {std::size_t{65'533}, std::size_t{65'534}, std::size_t{70'000},
                             std::size_t{400'000}, largest, largest + 1}) {
        const std::string head = start + std::string(size, 'a') + "\r\n\r\n";
        for (std::size_t cut : {std::size_t{0}, std::size_t{40}, head.size() / 2, head.size() - 1}) {
            SCOPED_TRACE(std::to_string(size) + " cut at " + std::to_string(cut));
            std::string_view bytes = head;
            ServedConnection run = serve_pieces({bytes.substr(0, cut), bytes.substr(cut)});
            ASSERT_TRUE(run.end.has_value());
            if (head.size() <= max_head_bytes) {
                EXPECT_TRUE(run.end->ok());
                ASSERT_EQ(run.requests.size(), 1u);
                EXPECT_EQ(run.x_values[0], std::string(size, 'a'));
                ASSERT_EQ(run.replies.size(), 1u);
                EXPECT_EQ(run.replies[0].first, 200u);
            } else {
                ASSERT_FALSE(run.end->ok());
                EXPECT_EQ(run.end->error(), "header limit exceeded");
                EXPECT_TRUE(run.requests.empty());
                EXPECT_TRUE(run.replies.empty());
            }
        }
    }
}

TEST(ServiceSplit, HeadUpToTheReadLimitMadeOfSmallerFieldsGoesThrough) {
    std::string fields;
    std::size_t index = 0;
    const std::string start = "GET /many HTTP/1.1\r\nHost: x\r\n";
    while (start.size() + fields.size() + 2 + 40'000 < max_head_bytes) {
        fields += "X-" + std::to_string(index++) + ": " + std::string(40'000 - 8, 'v') + "\r\n";
    }
    std::string head = start + fields;
    // Top it up to exactly the limit.
    const std::size_t room = max_head_bytes - head.size() - 2;
    head += "Y: " + std::string(room - 5, 'w') + "\r\n\r\n";
    ASSERT_EQ(head.size(), max_head_bytes);
    ServedConnection run = serve_pieces({head});
    ASSERT_EQ(run.requests.size(), 1u);
    ASSERT_EQ(run.replies.size(), 1u);
    EXPECT_EQ(run.replies[0].first, 200u);

    ServedConnection over = serve_pieces({head.substr(0, 30) + "Z: 1\r\n" + head.substr(30)});
    ASSERT_TRUE(over.end.has_value());
    EXPECT_FALSE(over.end->ok());
    EXPECT_TRUE(over.requests.empty());
}

}  // namespace
}  // namespace nimbrel::proxy
