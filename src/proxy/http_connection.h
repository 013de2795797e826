#pragma once
// Serving HTTP/1.1 on one connection: requests are read one at a time, each is handed to a
// handler and the handler's reply is written. The same loop serves the plain client
// connection and the decrypted stream inside a tunnel (there without connection upgrades).
// Defined here for the in-memory streams of the tests; the proxy's own streams are compiled
// once, in http_connection.cpp.
//
// There is no timer anywhere in this loop, by design: a client may keep a connection open
// and idle, or take as long as it likes over a request.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "model/result.h"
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

/// How serving a connection ended when nothing failed: the client closed it between
/// requests, or a CONNECT handler took it over once its reply was written.
struct ServiceEnd {
    /// The connection and what the handler prepared for it, when it was taken over.
    std::optional<Handover> handover;
};

/// Serves HTTP/1.1 on `stream` until the client closes it between requests, a CONNECT
/// handler takes it over (only a plain TCP connection can be taken over; elsewhere the
/// handler's tunnel is ignored), or an error ends it: the library's short description, or
/// `service_failure_text` when the handler failed. `buffer` may already hold bytes read from
/// the stream.
template <class Stream>
boost::asio::awaitable<Result<ServiceEnd>> serve_http_connection(Stream& stream,
                                                                 boost::beast::flat_buffer& buffer,
                                                                 RequestHandler handler);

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
/// Whether the connection ends once `reply` to the request of `head` is written.
bool closes_after(const RequestHead& head, const Reply& reply, bool body_finished);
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

inline AnsweredRequest answered(const RequestHead& head) {
    AnsweredRequest request;
    request.version = head.version;
    if (head.method == http::verb::head) request.method = AnsweredRequest::Method::Head;
    if (head.method == http::verb::connect) request.method = AnsweredRequest::Method::Connect;
    return request;
}

// Writes `reply` to the request described by `request`; a reply whose end only the close of
// the connection can mark sets `close_after`. Error: the library's short description.
template <class Stream>
asio::awaitable<Result<void>> write_reply(Stream& stream, const Reply& reply, AnsweredRequest request,
                                          bool& close_after) {
    WirePlan plan = plan_reply(reply, request, current_http_date());
    if (plan.close_delimited) close_after = true;
    if (auto error = co_await write_message(stream, plan, reply.body)) co_return make_error(error.message());
    co_return Result<void>{};
}

// What reading the next request came to when nothing failed.
enum class Arrival {
    /// A request head is in the parser.
    Request,
    /// The client closed the connection between requests.
    ClientClosed,
};

// Reads the head of the next request into `parser`. A head whose body length is in doubt is
// refused with a 400 and the connection closed: nothing after it can be read as a request.
template <class Stream>
asio::awaitable<Result<Arrival>> read_request(Stream& stream, beast::flat_buffer& buffer,
                                              RequestParser& parser) {
    auto [error, read] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
    (void)read;
    if (!error) co_return Arrival::Request;
    if (error == http::error::end_of_stream) co_return Arrival::ClientClosed;
    // Browsers that shut down reset their idle connections: before any byte of a next
    // request that, like a TLS close without close_notify, is still the client closing the
    // connection, not a failure. Inside a request either is one.
    const CloseAt at = !parser.got_some() && buffer.size() == 0 ? CloseAt::Boundary : CloseAt::MidMessage;
    if (at == CloseAt::Boundary && (is_clean_close(error, at) || error == asio::error::connection_reset)) {
        co_return Arrival::ClientClosed;
    }
    if (is_framing_error(error)) {
        bool close_after = true;
        (void)co_await write_reply(stream, Reply::text(400, error.message()), AnsweredRequest{}, close_after);
        if constexpr (is_tcp_socket<Stream>) co_await close_gracefully(stream, true);
    }
    co_return make_error(error.message());
}

// The connection handed to the caller with what the CONNECT handler prepared for it and the
// bytes read past the CONNECT head, or with the error of writing the handler's reply.
inline ServiceEnd hand_over(tcp::socket& socket, beast::flat_buffer& buffer,
                            std::shared_ptr<TunnelStart> tunnel, Result<void> written) {
    if (!written) return ServiceEnd{Handover{pass_on_error(std::move(written)), std::move(tunnel)}};
    return ServiceEnd{Handover{UpgradedConnection{std::move(socket), std::move(buffer)}, std::move(tunnel)}};
}

// After a request: the end of the connection, or nothing when the next request follows.
using AfterAnswer = std::optional<ServiceEnd>;

// Hands the request whose head `parser` holds to `handler` and writes its reply.
template <class Stream>
asio::awaitable<Result<AfterAnswer>> answer(Stream& stream, beast::flat_buffer& buffer, RequestParser& parser,
                                            const RequestHandler& handler) {
    StreamRequest<Stream> request(stream, buffer, parser);
    ServiceOutcome outcome = co_await handler(request);
    // Both bodies are let go with this request, however it ends.
    ReleaseNote released{request.body_bytes(), stream.get_executor()};
    if (outcome.reply) released.bytes += outcome.reply.value().body.size();
    if (!request.departure().empty()) co_return make_error(request.departure());
    if (!outcome.reply) co_return make_error(std::string(service_failure_text));

    const Reply& reply = outcome.reply.value();
    const bool body_finished = parser.is_done();
    const bool taking_over = is_tcp_socket<Stream> && outcome.tunnel != nullptr;
    bool close_after = !taking_over && closes_after(request.head(), reply, body_finished);
    Result<void> written = co_await write_reply(stream, reply, answered(request.head()), close_after);
    keep_body_buffer(outcome.reply.value().body);

    if constexpr (is_tcp_socket<Stream>) {
        if (taking_over)
            co_return AfterAnswer{hand_over(stream, buffer, std::move(outcome.tunnel), std::move(written))};
    }
    NIMBREL_CO_TRY(written);
    if (!close_after) co_return AfterAnswer{};
    if constexpr (is_tcp_socket<Stream>) co_await close_gracefully(stream, !body_finished);
    co_return AfterAnswer{ServiceEnd{}};
}

}  // namespace service_detail

template <class Stream>
boost::asio::awaitable<Result<ServiceEnd>> serve_http_connection(Stream& stream,
                                                                 boost::beast::flat_buffer& buffer,
                                                                 RequestHandler handler) {
    using namespace service_detail;
    if (buffer.capacity() < connection_read_room) buffer.reserve(connection_read_room);
    for (;;) {
        settle_read_buffer(buffer);
        RequestParser parser;
        NIMBREL_CO_TRY(Arrival arrival, co_await read_request(stream, buffer, parser));
        if (arrival == Arrival::ClientClosed) co_return ServiceEnd{};
        NIMBREL_CO_TRY(AfterAnswer after, co_await answer(stream, buffer, parser, handler));
        if (after) co_return std::move(*after);
    }
}

extern template boost::asio::awaitable<Result<ServiceEnd>>
serve_http_connection<boost::asio::ip::tcp::socket>(boost::asio::ip::tcp::socket&, boost::beast::flat_buffer&,
                                                    RequestHandler);
extern template boost::asio::awaitable<Result<ServiceEnd>>
serve_http_connection<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>>(
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket>&, boost::beast::flat_buffer&, RequestHandler);

}  // namespace nimbrel::proxy
