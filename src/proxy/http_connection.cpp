#include "proxy/http_connection.h"

#include <algorithm>
#include <array>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <chrono>

#include "text/ascii.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace nimbrel::proxy {

namespace service_detail {

namespace {

bool has_token(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (text::equals_ignoring_ascii_case(item, token)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// HTTP/1.1 stays open unless told to close; HTTP/1.0 closes unless told to stay.
bool client_wants_keep_alive(const RequestHead& head) {
    bool close = false, keep = false;
    for (const auto& field : head.fields) {
        if (!text::equals_ignoring_ascii_case(field.name, "connection")) continue;
        close = close || has_token(field.value, "close");
        keep = keep || has_token(field.value, "keep-alive");
    }
    if (head.version >= 11) return !close;
    return keep && !close;
}

bool reply_says_close(const Reply& reply) {
    for (const auto& header : reply.headers) {
        if (!text::equals_ignoring_ascii_case(header.name, "connection")) continue;
        if (text::contains_ignoring_ascii_case(header.value, "close")) return true;
    }
    return false;
}

asio::awaitable<void> discard_input(tcp::socket& socket) {
    std::array<char, 16 * 1024> scratch;
    std::size_t total = 0;
    while (total < 4 * 1024 * 1024) {
        auto [error, read] = co_await socket.async_read_some(asio::buffer(scratch), use_tuple);
        if (error) break;
        total += read;
    }
}

}  // namespace

bool expects_continue(const RequestHead& head) {
    auto expect = first_field_value(head.fields, "expect");
    return expect && text::equals_ignoring_ascii_case(*expect, "100-continue");
}

// A request whose body was not read to its end leaves unread bytes where the next request
// would start. A switched protocol would need relaying that this proxy does not do: the
// client gets the answer and then the end of the connection instead of a hang.
bool closes_after(const RequestHead& head, const Reply& reply, bool body_finished) {
    return !client_wants_keep_alive(head) || !body_finished || reply.status == 101 || reply.version == 10 ||
           reply_says_close(reply);
}

void settle_read_buffer(beast::flat_buffer& buffer) {
    if (buffer.capacity() <= connection_read_room_limit) return;
    beast::flat_buffer settled;
    settled.reserve(std::max(connection_read_room, buffer.size()));
    settled.commit(asio::buffer_copy(settled.prepare(buffer.size()), buffer.data()));
    buffer = std::move(settled);
}

// With half-close off, a client that ends its sending side while its request is handled
// has left, whether it closed or only shut down writing.
std::string departure_text(const boost::system::error_code& error) {
    // The request has been read whole: no message is open.
    if (is_clean_close(error, CloseAt::Boundary)) return std::string(client_left_text);
    return error.message();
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

}  // namespace service_detail

template asio::awaitable<Result<ServiceEnd>> serve_http_connection<tcp::socket>(tcp::socket&,
                                                                                beast::flat_buffer&,
                                                                                RequestHandler);
template asio::awaitable<Result<ServiceEnd>> serve_http_connection<asio::ssl::stream<tcp::socket>>(
    asio::ssl::stream<tcp::socket>&, beast::flat_buffer&, RequestHandler);

}  // namespace nimbrel::proxy
