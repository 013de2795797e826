#pragma once
// Reading a message body after its head, for the client's requests and the upstream's
// responses alike. Beast's own read sizes every read from the read buffer's free space,
// which stays near 512 bytes while the parser takes each read's bytes away: thousands of
// reads for a large body. Here a body of known length is read straight into its own buffer
// in large reads, and the others (chunked, or lasting until the connection ends) go through
// the read buffer with room for large reads.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/error_code.hpp>
#include <type_traits>
#include <utility>

#include "platform/use_tuple.h"
#include "proxy/message_parser.h"
#include "proxy/stream_errors.h"

namespace nimbrel::proxy {

/// The most one read straight into a body asks for.
inline constexpr std::size_t body_read_size = 512 * 1024;
/// The room one read through the read buffer asks for.
inline constexpr std::size_t buffered_read_size = 64 * 1024;

namespace body_read_detail {

/// Hands what the read buffer holds to the parser; false when that failed.
template <bool isRequest>
bool parse_buffered(boost::beast::flat_buffer& buffer, MessageParser<isRequest>& parser,
                    boost::system::error_code& ec) {
    if (buffer.size() == 0) return true;
    buffer.consume(parser.put(buffer.data(), ec));
    if (ec == boost::beast::http::error::need_more) ec = {};
    return !ec;
}

/// Reads into `into`. The first read of a body is tried at once on a non-blocking TCP socket:
/// its bytes have usually arrived with the head, and an asynchronous read that completes at
/// once still costs a round of the event loop. Later reads, and one that finds nothing yet,
/// go through the reactor, which lets the worker's other connections take their turn.
template <class Stream>
boost::asio::awaitable<std::pair<boost::system::error_code, std::size_t>> read_some(
    Stream& stream, boost::asio::mutable_buffer into, bool at_once) {
    namespace asio = boost::asio;
    if constexpr (std::is_same_v<Stream, asio::ip::tcp::socket>) {
        if (at_once && stream.non_blocking()) {
            boost::system::error_code error;
            const std::size_t read = stream.read_some(into, error);
            if (error != asio::error::would_block && error != asio::error::try_again)
                co_return std::make_pair(error, read);
        }
    }
    auto [error, read] = co_await stream.async_read_some(into, platform::use_tuple);
    co_return std::make_pair(error, read);
}

}  // namespace body_read_detail

/// Reads the rest of the message whose head `parser` has parsed from `stream`, starting
/// with what `buffer` already holds; bytes past the message stay in `buffer`. The end of the
/// stream completes a body that lasts until then (also a TLS stream closed without
/// close_notify) and is Beast's partial_message error anywhere else.
template <class Stream, bool isRequest>
boost::asio::awaitable<boost::system::error_code> read_message_body(Stream& stream,
                                                                    boost::beast::flat_buffer& buffer,
                                                                    MessageParser<isRequest>& parser) {
    namespace asio = boost::asio;
    namespace http = boost::beast::http;
    boost::system::error_code ec;
    parser.eager(true);
    for (bool first = true;; first = false) {
        if (!body_read_detail::parse_buffered(buffer, parser, ec)) co_return ec;
        if (parser.is_done()) co_return ec;

        // A known length and nothing left over: read into the body itself.
        asio::mutable_buffer room;
        if (buffer.size() == 0) room = parser.body_room(body_read_size, ec);
        if (ec) co_return ec;
        boost::system::error_code read_error;
        if (room.size() > 0) {
            auto [error, read] = co_await body_read_detail::read_some(stream, room, first);
            read_error = error;
            if (read > 0) {
                parser.put(asio::const_buffer(room.data(), read), ec);
                if (ec == http::error::need_more) ec = {};
                if (ec) co_return ec;
            }
        } else {
            auto [error, read] =
                co_await body_read_detail::read_some(stream, buffer.prepare(buffered_read_size), first);
            read_error = error;
            buffer.commit(read);
        }
        if (read_error) {
            const CloseAt at = parser.need_eof() ? CloseAt::Boundary : CloseAt::MidMessage;
            if (!is_clean_close(read_error, at)) co_return read_error;
            // Bytes read along with the end still belong to the message.
            if (!body_read_detail::parse_buffered(buffer, parser, ec)) co_return ec;
            if (!parser.is_done()) parser.put_eof(ec);
            co_return ec;
        }
    }
}

}  // namespace nimbrel::proxy
