// Opening an upstream TCP connection: a listening server is reached and carries data, a
// closed port gives the system's refusal, and (where the system lets a loopback connect
// stay pending) a connect that waits can be given up through its cancellation slot.
#include "platform/tcp_connect.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/os_error.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace nimbrel;

struct Connected {
    std::optional<Result<void>> connected;
    bool open_after = false;
};

asio::awaitable<void> connect_into(tcp::socket* socket, tcp::endpoint endpoint, Connected* outcome) {
    outcome->connected.emplace(co_await platform::connect_tcp(*socket, endpoint));
    outcome->open_after = socket->is_open();
}

tcp::endpoint loopback(std::uint16_t port) {
    return tcp::endpoint(asio::ip::make_address("127.0.0.1"), port);
}

TEST(TcpConnect, ReachesAListeningServerAndCarriesData) {
    asio::io_context io(1);
    tcp::acceptor listener(io, loopback(0));
    tcp::socket socket(io);
    Connected outcome;
    asio::co_spawn(io, connect_into(&socket, listener.local_endpoint(), &outcome), asio::detached);
    io.run();
    ASSERT_TRUE(outcome.connected.has_value());
    ASSERT_TRUE(*outcome.connected) << outcome.connected->error();
    EXPECT_TRUE(outcome.open_after);

    tcp::socket peer = listener.accept();
    asio::write(socket, asio::buffer(std::string("ping")));
    std::string got(4, '\0');
    asio::read(peer, asio::buffer(got));
    EXPECT_EQ(got, "ping");
}

TEST(TcpConnect, AClosedPortGivesTheSystemsRefusalAndLeavesTheSocketClosed) {
    asio::io_context io(1);
    tcp::endpoint closed;
    {
        tcp::acceptor probe(io, loopback(0));
        closed = probe.local_endpoint();
    }
    tcp::socket socket(io);
    Connected outcome;
    asio::co_spawn(io, connect_into(&socket, closed, &outcome), asio::detached);
    io.run();
    ASSERT_TRUE(outcome.connected.has_value());
    ASSERT_FALSE(*outcome.connected);
    EXPECT_EQ(outcome.connected->error(), platform::socket_error_message(asio::error::connection_refused));
    EXPECT_FALSE(outcome.open_after);
}

// A listener that never accepts, with its backlog full, leaves further connects pending:
// Linux drops their handshakes until the queue has room.
TEST(TcpConnect, APendingConnectCanBeGivenUp) {
    asio::io_context io(1);
    tcp::acceptor listener(io);
    listener.open(tcp::v4());
    listener.bind(loopback(0));
    listener.listen(0);
    std::vector<tcp::socket> fillers;
    std::optional<Connected> pending;
    asio::cancellation_signal signal;
    tcp::socket socket(io);
    // Fill the queue until a connect has to wait, then give that one up.
    for (int i = 0; i < 8 && !pending; ++i) {
        tcp::socket filler(io);
        Connected outcome;
        asio::co_spawn(io, connect_into(&filler, listener.local_endpoint(), &outcome), asio::detached);
        io.run();
        io.restart();
        ASSERT_TRUE(outcome.connected.has_value());
        ASSERT_TRUE(*outcome.connected) << outcome.connected->error();
        fillers.push_back(std::move(filler));
        // Does the next one wait?
        Connected next;
        asio::co_spawn(io, connect_into(&socket, listener.local_endpoint(), &next),
                       asio::bind_cancellation_slot(signal.slot(), asio::detached));
        io.poll();
        if (!next.connected.has_value()) {
            signal.emit(asio::cancellation_type::terminal);
            io.run();
            pending = next;
        } else {
            io.restart();
            ASSERT_TRUE(*next.connected) << next.connected->error();
            fillers.push_back(std::move(socket));
            socket = tcp::socket(io);
        }
    }
    if (!pending) GTEST_SKIP() << "every loopback connect was accepted at once";
    ASSERT_TRUE(pending->connected.has_value());
    ASSERT_FALSE(*pending->connected);
    EXPECT_EQ(pending->connected->error(), platform::socket_error_message(asio::error::operation_aborted));
    EXPECT_FALSE(pending->open_after);
}

}  // namespace
