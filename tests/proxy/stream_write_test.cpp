// Writing whole messages to sockets the kernel cannot take at once.

#include "proxy/stream_write.h"

#include <gtest/gtest.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <optional>
#include <string>

#include "platform/use_tuple.h"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

std::string patterned(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    for (auto& byte : bytes) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<char>(seed >> 24);
    }
    return bytes;
}

struct SocketPair {
    explicit SocketPair(asio::io_context& io) : writer(io), reader(io) {
        tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        writer.connect(acceptor.local_endpoint());
        reader = acceptor.accept();
        // A small send buffer, so that the kernel takes only a part of a message at once.
        writer.set_option(asio::socket_base::send_buffer_size(65536));
    }
    tcp::socket writer;
    tcp::socket reader;
};

}  // namespace

TEST(StreamWrite, AMessageLargerThanTheSocketTakesArrivesWholeAndInOrder) {
    const std::string head = patterned(300, 1);
    const std::string body = patterned(3 * 1024 * 1024 + 5, 2);
    const std::string tail = patterned(7, 3);
    for (bool non_blocking : {true, false}) {
        asio::io_context io;
        SocketPair pair(io);
        pair.writer.non_blocking(non_blocking);
        const std::array<asio::const_buffer, 4> buffers{asio::buffer(head), asio::buffer(body),
                                                        asio::buffer(tail), asio::const_buffer()};
        std::optional<boost::system::error_code> written;
        std::string received(head.size() + body.size() + tail.size(), '\0');
        std::optional<boost::system::error_code> read;
        // The writer starts first and finds the socket full long before the reader runs.
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                written = co_await nimbrel::proxy::write_all(pair.writer, buffers);
            },
            asio::detached);
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                auto [error, count] = co_await asio::async_read(pair.reader, asio::buffer(received),
                                                                nimbrel::platform::use_tuple);
                (void)count;
                read = error;
            },
            asio::detached);
        io.run();
        ASSERT_TRUE(written && read) << non_blocking;
        EXPECT_FALSE(*written) << written->message();
        EXPECT_FALSE(*read) << read->message();
        EXPECT_TRUE(received == head + body + tail) << "non-blocking " << non_blocking;
    }
}

TEST(StreamWrite, APeerThatLeavesEndsTheWriteWithAnError) {
    asio::io_context io;
    SocketPair pair(io);
    pair.writer.non_blocking(true);
    // Closing with unread data makes the kernel reset the connection.
    std::array<char, 16> unread{};
    ASSERT_TRUE(asio::write(pair.writer, asio::buffer(unread)));
    pair.reader.close();
    const std::string body = patterned(4 * 1024 * 1024, 4);
    std::optional<boost::system::error_code> written;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            written = co_await nimbrel::proxy::write_all(pair.writer, std::array{asio::buffer(body)});
        },
        asio::detached);
    io.run();
    ASSERT_TRUE(written);
    EXPECT_TRUE(*written);
}
