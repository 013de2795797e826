#include "proxy/service.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "proxy/service_impl.h"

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

namespace service_detail {

namespace {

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

// With half-close off, a client that ends its sending side while its request is handled
// has left, whether it closed or only shut down writing.
std::string departure_text(const boost::system::error_code& error) {
    if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) {
        return std::string(client_left_text);
    }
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

template asio::awaitable<Result<void>> serve_http_connection<tcp::socket>(tcp::socket&, beast::flat_buffer&,
                                                                         RequestHandler);
template asio::awaitable<Result<void>> serve_http_connection<asio::ssl::stream<tcp::socket>>(
    asio::ssl::stream<tcp::socket>&, beast::flat_buffer&, RequestHandler);

}  // namespace nimbrel::proxy
