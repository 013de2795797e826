#pragma once
// The body of serve_http_connection, for the streams the proxy serves (service.cpp) and
// for the in-memory streams of the tests. Include it only where it is instantiated.
//
// There is no timer anywhere in this loop, by design: a client may keep a connection open
// and idle, or take as long as it likes over a request.

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <type_traits>

#include "platform/use_tuple.h"
#include "proxy/body_buffers.h"
#include "proxy/body_read.h"
#include "proxy/memory_release.h"
#include "proxy/message_parser.h"
#include "proxy/message_write.h"
#include "proxy/service.h"
#include "proxy/stream_errors.h"
#include "proxy/wire.h"

namespace nimbrel::proxy {

namespace service_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

using platform::use_tuple;

template <class Stream>
inline constexpr bool is_tcp_socket = std::is_same_v<Stream, tcp::socket>;

// Streams whose pending read can be cancelled on its own, so that the client can be
// watched while an exchange waits on its upstream.
template <class Stream>
inline constexpr bool can_watch_departure =
    is_tcp_socket<Stream> || std::is_same_v<Stream, asio::ssl::stream<tcp::socket>>;

bool expects_continue(const RequestHead& head);
bool client_wants_keep_alive(const RequestHead& head);
bool reply_says_close(const Reply& reply);
std::string departure_text(const boost::system::error_code& error);
asio::awaitable<void> close_gracefully(tcp::socket& socket, bool drain);

// The read room a connection keeps for its request heads; a buffer that grew past the
// limit for one large head or body goes back to this size before the next request.
inline constexpr std::size_t connection_read_room = 16 * 1024;
inline constexpr std::size_t connection_read_room_limit = 64 * 1024;
void settle_read_buffer(beast::flat_buffer& buffer);

template <class Stream>
class StreamRequest final : public IncomingRequest {
public:
    StreamRequest(Stream& stream, beast::flat_buffer& buffer, RequestParser& parser)
        : stream_(stream), buffer_(buffer), parser_(parser) {
        // The parser is done with the head: only the body is still read through it.
        head_ = std::move(parser.head());
    }

    asio::awaitable<Result<std::string>> read_body() override {
        if (!parser_.is_done()) {
            // Clients that announce their body wait for our go-ahead before sending it.
            if (head_.version >= 11 && expects_continue(head_)) {
                static constexpr std::string_view go_ahead = "HTTP/1.1 100 Continue\r\n\r\n";
                auto [write_error, written] =
                    co_await asio::async_write(stream_, asio::buffer(go_ahead), use_tuple);
                (void)written;
                if (write_error) co_return make_error(write_error.message());
            }
            if (auto error = co_await read_message_body(stream_, buffer_, parser_)) {
                co_return make_error(error.message());
            }
        }
        body_bytes_ = parser_.body().size();
        co_return std::move(parser_.body());
    }

    asio::awaitable<void> watch_departure() override {
        if constexpr (can_watch_departure<Stream>) {
            // Read what the client sends into the connection's buffer, where the next head
            // is parsed from, up to what one head may take; past that, rely on the reply.
            constexpr std::size_t chunk = 16 * 1024;
            while (buffer_.size() + chunk <= max_head_bytes) {
                auto [error, read] = co_await stream_.async_read_some(buffer_.prepare(chunk), use_tuple);
                buffer_.commit(read);
                if (error == asio::error::operation_aborted) co_return;
                if (error) {
                    departure_ = departure_text(error);
                    co_return;
                }
                auto state = co_await asio::this_coro::cancellation_state;
                if (state.cancelled() != asio::cancellation_type::none) co_return;
            }
        }
        // Nothing more to watch: wait until the exchange is over.
        asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
        co_await never.async_wait(use_tuple);
    }

    /// The length of the body read_body() gave, 0 before.
    std::size_t body_bytes() const { return body_bytes_; }

private:
    Stream& stream_;
    beast::flat_buffer& buffer_;
    RequestParser& parser_;
    std::size_t body_bytes_ = 0;
};

// Tells memory_release.h about the bodies of one exchange when it goes out of scope.
struct ReleaseNote {
    std::uint64_t bytes = 0;
    asio::any_io_executor executor;
    ~ReleaseNote() { note_bodies_released(bytes, executor); }
};

template <class Stream>
asio::awaitable<boost::system::error_code> write_reply(Stream& stream, const Reply& reply,
                                                       AnsweredRequest request, bool& close_after) {
    WirePlan plan = plan_reply(reply, request, current_http_date());
    if (plan.close_delimited) close_after = true;
    co_return co_await write_message(stream, plan, reply.body);
}

inline AnsweredRequest answered(const RequestHead& head) {
    AnsweredRequest request;
    request.version = head.version;
    if (head.method == http::verb::head) request.method = AnsweredRequest::Method::Head;
    if (head.method == http::verb::connect) request.method = AnsweredRequest::Method::Connect;
    return request;
}

}  // namespace service_detail

template <class Stream>
boost::asio::awaitable<Result<void>> serve_http_connection(Stream& stream, boost::beast::flat_buffer& buffer,
                                                           RequestHandler handler,
                                                           std::optional<Handover>* handover) {
    using namespace service_detail;
    constexpr bool can_upgrade = is_tcp_socket<Stream>;
    if (buffer.capacity() < connection_read_room) buffer.reserve(connection_read_room);
    for (;;) {
        settle_read_buffer(buffer);
        RequestParser parser;
        auto [read_error, read] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
        (void)read;
        if (read_error == http::error::end_of_stream) co_return Result<void>{};
        // Browsers that shut down reset their idle connections: before any byte of a next
        // request that, like a TLS close without close_notify, is still the client closing the
        // connection, not a failure. Inside a request either is one.
        const CloseAt at = !parser.got_some() && buffer.size() == 0 ? CloseAt::Boundary : CloseAt::MidMessage;
        if (at == CloseAt::Boundary &&
            (is_clean_close(read_error, at) || read_error == asio::error::connection_reset)) {
            co_return Result<void>{};
        }
        if (read_error && is_framing_error(read_error)) {
            // The body's length is in doubt, so nothing after this head can be read as a
            // request: refuse it and close.
            bool close_after = true;
            (void)co_await write_reply(stream, Reply::text(400, read_error.message()), AnsweredRequest{},
                                       close_after);
            if constexpr (can_upgrade) co_await close_gracefully(stream, true);
            co_return make_error(read_error.message());
        }
        if (read_error) co_return make_error(read_error.message());

        StreamRequest<Stream> request(stream, buffer, parser);
        ServiceOutcome outcome = co_await handler(request);
        // Both bodies are let go with this round of the loop, however it ends.
        ReleaseNote released{request.body_bytes(), stream.get_executor()};
        if (outcome.reply) released.bytes += outcome.reply.value().body.size();
        if (!request.departure().empty()) co_return make_error(request.departure());
        if (!outcome.reply) co_return make_error(std::string(service_failure_text));

        const Reply& reply = outcome.reply.value();
        const bool body_finished = parser.is_done();
        const bool taking_over = can_upgrade && handover != nullptr && outcome.tunnel != nullptr;
        // A switched protocol would need relaying that this proxy does not do: the client
        // gets the answer and then the end of the connection instead of a hang.
        bool close_after =
            !taking_over && (!client_wants_keep_alive(request.head()) || !body_finished ||
                             reply.status == 101 || reply.version == 10 || reply_says_close(reply));
        boost::system::error_code write_error =
            co_await write_reply(stream, reply, answered(request.head()), close_after);
        keep_body_buffer(outcome.reply.value().body);

        if constexpr (can_upgrade) {
            if (taking_over) {
                // The caller starts what the handler prepared, on the connection or with the
                // error of the reply's write.
                if (write_error) {
                    handover->emplace(Handover{make_error(write_error.message()), std::move(outcome.tunnel)});
                } else {
                    handover->emplace(Handover{UpgradedConnection{std::move(stream), std::move(buffer)},
                                               std::move(outcome.tunnel)});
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

}  // namespace nimbrel::proxy
