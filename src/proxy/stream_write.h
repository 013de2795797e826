#pragma once
// Writing a whole message to a client or an upstream stream.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <limits>
#include <type_traits>

#include "platform/use_tuple.h"

namespace nimbrel::proxy {

/// The completion condition of whole-message writes: every write offers the stream all that
/// is left. Asio's transfer_all offers at most 64 KiB a time, 160 system calls for 10 MiB.
struct TransferAllAtOnce {
    std::size_t operator()(const boost::system::error_code& error, std::size_t) const {
        return error ? 0 : std::numeric_limits<std::size_t>::max();
    }
};

/// Writes all of `buffers` to `stream`. A TCP socket in non-blocking mode is written to at
/// once and only what the kernel cannot take yet goes through the reactor: an asynchronous
/// write that completes at once is handed back through the scheduler, one more round of the
/// event loop (and one more system call) for every message.
template <class Stream, class Buffers>
boost::asio::awaitable<boost::system::error_code> write_all(Stream& stream, const Buffers& buffers) {
    namespace asio = boost::asio;
    using platform::use_tuple;
    if constexpr (std::is_same_v<Stream, asio::ip::tcp::socket>) {
        if (stream.non_blocking()) {
            boost::system::error_code error;
            const std::size_t written = asio::write(stream, buffers, TransferAllAtOnce{}, error);
            if (error != asio::error::would_block && error != asio::error::try_again) co_return error;
            boost::beast::buffers_suffix<Buffers> rest(buffers);
            rest.consume(written);
            auto [later, more] = co_await asio::async_write(stream, rest, TransferAllAtOnce{}, use_tuple);
            (void)more;
            co_return later;
        }
    }
    auto [error, written] = co_await asio::async_write(stream, buffers, TransferAllAtOnce{}, use_tuple);
    (void)written;
    co_return error;
}

}  // namespace nimbrel::proxy
