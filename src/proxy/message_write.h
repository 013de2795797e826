#pragma once
// Writing a planned message, for replies to clients and requests to upstream servers alike.

#include <array>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <string>
#include <string_view>

#include "proxy/stream_write.h"
#include "proxy/wire.h"

namespace nimbrel::proxy {

/// Writes `plan`'s head, then `body` framed as planned: a chunked body goes out as one chunk
/// and the last chunk, an empty one as the last chunk alone (never two, which would read as
/// the start of a second message).
template <class Stream>
boost::asio::awaitable<boost::system::error_code> write_message(Stream& stream, const WirePlan& plan,
                                                                std::string_view body) {
    namespace asio = boost::asio;
    static constexpr std::string_view chunk_end = "\r\n0\r\n\r\n";
    static constexpr std::string_view last_chunk = "0\r\n\r\n";
    std::string size_line;
    std::array<asio::const_buffer, 4> buffers{};
    std::size_t count = 0;
    buffers[count++] = asio::buffer(plan.head);
    if (plan.framing == BodyFraming::Raw && !body.empty()) {
        buffers[count++] = asio::buffer(body);
    } else if (plan.framing == BodyFraming::Chunked) {
        if (body.empty()) {
            buffers[count++] = asio::buffer(last_chunk);
        } else {
            size_line = chunk_size_line(body.size());
            buffers[count++] = asio::buffer(size_line);
            buffers[count++] = asio::buffer(body);
            buffers[count++] = asio::buffer(chunk_end);
        }
    }
    co_return co_await write_all(stream, buffers);
}

}  // namespace nimbrel::proxy
