#include "proxy/service.h"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <type_traits>

#include "proxy/http_body.h"
#include "proxy/records.h"
#include "proxy/wire.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace nimbrel::proxy {

Reply Reply::text(unsigned status, std::string body) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

ServiceOutcome ServiceOutcome::failed(std::string library_error) {
    ServiceOutcome outcome;
    outcome.reply = make_error(std::move(library_error));
    return outcome;
}

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using RequestParser = http::request_parser<detail::GrowingStringBody>;

bool expects_continue(const http::request_header<>& head) {
    auto value = head[http::field::expect];
    if (value.size() != 12) return false;
    static constexpr std::string_view expected = "100-continue";
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != expected[i]) return false;
    }
    return true;
}

template <class Stream>
class StreamRequest final : public IncomingRequest {
public:
    StreamRequest(Stream& stream, beast::flat_buffer& buffer, RequestParser& parser)
        : stream_(stream), buffer_(buffer), parser_(parser) {
        head_ = parser.get().base();
    }

    asio::awaitable<Result<std::string>> read_body() override {
        if (!parser_.is_done()) {
            // Clients that announce their body wait for our go-ahead before sending it.
            if (head_.version() >= 11 && expects_continue(head_)) {
                static constexpr std::string_view go_ahead = "HTTP/1.1 100 Continue\r\n\r\n";
                auto [write_error, written] = co_await asio::async_write(stream_, asio::buffer(go_ahead), use_tuple);
                (void)written;
                if (write_error) co_return make_error(write_error.message());
            }
            auto [error, read] = co_await http::async_read(stream_, buffer_, parser_, use_tuple);
            (void)read;
            if (error) co_return make_error(error.message());
        }
        co_return std::move(parser_.get().body());
    }

private:
    Stream& stream_;
    beast::flat_buffer& buffer_;
    RequestParser& parser_;
};

asio::awaitable<void> discard_input(tcp::socket& socket) {
    std::array<char, 16 * 1024> scratch;
    std::size_t total = 0;
    while (total < 4 * 1024 * 1024) {
        auto [error, read] = co_await socket.async_read_some(asio::buffer(scratch), use_tuple);
        if (error) break;
        total += read;
    }
}

// Reads and discards what the client still sends after our last reply, for a moment, so
// that closing with unread input does not reset the connection under the reply in flight.
asio::awaitable<void> close_gracefully(tcp::socket& socket, bool drain) {
    using namespace asio::experimental::awaitable_operators;
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    if (drain) {
        asio::steady_timer deadline(socket.get_executor(), std::chrono::seconds(1));
        co_await (discard_input(socket) || deadline.async_wait(use_tuple));
    }
    socket.close(ignored);
}

template <class Stream>
asio::awaitable<boost::system::error_code> write_reply(Stream& stream, const Reply& reply, bool request_was_head,
                                                       bool& close_after) {
    WirePlan plan = plan_reply(reply, request_was_head, current_http_date());
    if (plan.close_delimited) close_after = true;
    std::string size_line;
    static constexpr std::string_view chunk_end = "\r\n0\r\n\r\n";
    static constexpr std::string_view last_chunk = "0\r\n\r\n";
    std::array<asio::const_buffer, 4> buffers{};
    std::size_t count = 0;
    buffers[count++] = asio::buffer(plan.head);
    if (plan.framing == BodyFraming::Raw && !reply.body.empty()) {
        buffers[count++] = asio::buffer(reply.body);
    } else if (plan.framing == BodyFraming::Chunked) {
        if (reply.body.empty()) {
            buffers[count++] = asio::buffer(last_chunk);
        } else {
            size_line = chunk_size_line(reply.body.size());
            buffers[count++] = asio::buffer(size_line);
            buffers[count++] = asio::buffer(reply.body);
            buffers[count++] = asio::buffer(chunk_end);
        }
    }
    auto [error, written] =
        co_await asio::async_write(stream, buffers, use_tuple);
    (void)written;
    co_return error;
}

bool has_token(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (item.size() == token.size()) {
            bool same = true;
            for (std::size_t i = 0; i < item.size() && same; ++i) {
                char c = item[i];
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                same = c == token[i];
            }
            if (same) return true;
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// HTTP/1.1 stays open unless told to close; HTTP/1.0 closes unless told to stay.
bool client_wants_keep_alive(const http::request_header<>& head) {
    bool close = false, keep = false;
    for (const auto& field : head) {
        if (field.name() != http::field::connection) continue;
        close = close || has_token(field.value(), "close");
        keep = keep || has_token(field.value(), "keep-alive");
    }
    if (head.version() >= 11) return !close;
    return keep && !close;
}

bool reply_says_close(const Reply& reply) {
    for (const auto& header : reply.headers) {
        if (header.name.size() != 10) continue;
        std::string name = header.name;
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name != "connection") continue;
        std::string value = header.value;
        for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (value.find("close") != std::string::npos) return true;
    }
    return false;
}

}  // namespace

template <class Stream>
asio::awaitable<Result<void>> serve_http_connection(Stream& stream, beast::flat_buffer& buffer,
                                                    RequestHandler handler) {
    constexpr bool can_upgrade = std::is_same_v<Stream, tcp::socket>;
    for (;;) {
        RequestParser parser;
        parser.header_limit(static_cast<std::uint32_t>(max_request_head_bytes));
        parser.body_limit(boost::none);
        auto [read_error, read] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
        (void)read;
        if (read_error == http::error::end_of_stream) co_return Result<void>{};
        // Many TLS clients close the TCP connection without a close_notify; between two
        // requests that is still the client closing the connection, not a failure.
        if (read_error == asio::ssl::error::stream_truncated && !parser.got_some() && buffer.size() == 0) {
            co_return Result<void>{};
        }
        if (read_error) co_return make_error(read_error.message());

        StreamRequest<Stream> request(stream, buffer, parser);
        ServiceOutcome outcome = co_await handler(request);
        if (!outcome.reply) co_return make_error(std::string(service_failure_text));

        const Reply& reply = outcome.reply.value();
        const bool body_finished = parser.is_done();
        const bool taking_over = can_upgrade && static_cast<bool>(outcome.takeover);
        // A switched protocol would need relaying that this proxy does not do: the client
        // gets the answer and then the end of the connection instead of a hang.
        bool close_after = !taking_over && (!client_wants_keep_alive(request.head()) || !body_finished ||
                                            reply.status == 101 || reply.version == 10 ||
                                            reply_says_close(reply));
        const bool was_head = request.head().method() == http::verb::head;
        boost::system::error_code write_error = co_await write_reply(stream, reply, was_head, close_after);

        if constexpr (can_upgrade) {
            if (taking_over) {
                if (write_error) {
                    outcome.takeover(make_error(write_error.message()));
                } else {
                    outcome.takeover(UpgradedConnection{std::move(stream), std::move(buffer)});
                }
                co_return Result<void>{};
            }
        }
        if (write_error) co_return make_error(write_error.message());
        if (close_after) {
            if constexpr (can_upgrade) co_await close_gracefully(stream, !body_finished);
            co_return Result<void>{};
        }
    }
}

template asio::awaitable<Result<void>> serve_http_connection<tcp::socket>(tcp::socket&, beast::flat_buffer&,
                                                                         RequestHandler);
template asio::awaitable<Result<void>> serve_http_connection<asio::ssl::stream<tcp::socket>>(
    asio::ssl::stream<tcp::socket>&, beast::flat_buffer&, RequestHandler);

}  // namespace nimbrel::proxy
