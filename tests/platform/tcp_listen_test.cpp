// The proxy's listening socket: a port held by another socket fails the bind, and the port the
// listener holds is not shared with a socket that asks to reuse it (on Windows a socket with
// SO_REUSEADDR could otherwise bind it and take the proxy's connections), and an IPv6 listener
// takes IPv4 as well on every system, as the system proxy setting (127.0.0.1) assumes.

#include "platform/tcp_listen.h"

#include <gtest/gtest.h>

#include <boost/asio/detail/socket_option.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::make_address("127.0.0.1"), port}; }

TEST(TcpListen, ListensWithTheOptionThatKeepsThePortItsOwn) {
    asio::io_context io;
    tcp::acceptor listener(io);
    ASSERT_TRUE(nimbrel::platform::listen_tcp(listener, loopback(0), 16));
    ASSERT_TRUE(listener.is_open());
#ifdef _WIN32
    asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE> exclusive;
    listener.get_option(exclusive);
    EXPECT_TRUE(exclusive.value());
    tcp::acceptor::reuse_address reuse;
    listener.get_option(reuse);
    EXPECT_FALSE(reuse.value()) << "Windows' SO_REUSEADDR lets another socket share the port";
#else
    tcp::acceptor::reuse_address reuse;
    listener.get_option(reuse);
    EXPECT_TRUE(reuse.value()) << "a restarted proxy binds while the last run's connections linger";
#endif
}

TEST(TcpListen, AHeldPortIsNotSharedWithASocketAskingToReuseIt) {
    asio::io_context io;
    tcp::acceptor listener(io);
    ASSERT_TRUE(nimbrel::platform::listen_tcp(listener, loopback(0), 16));
    const auto port = listener.local_endpoint().port();

    // What another program would do to take the port over. (Under Wine this fails whatever
    // the listener set, as on Linux: only Windows itself shows the option's effect.)
    tcp::acceptor intruder(io);
    intruder.open(tcp::v4());
    intruder.set_option(tcp::acceptor::reuse_address(true));
    boost::system::error_code error;
    intruder.bind(loopback(port), error);
    EXPECT_TRUE(error) << "another socket bound the listener's port";
}

TEST(TcpListen, TheIPv6WildcardListenerIsDualStack) {
    // Set explicitly: Windows' default is IPv6 only, Linux's follows net.ipv6.bindv6only.
    // (Bound to one IPv6 address, such as ::1, Linux reports IPv6 only whatever was set: no
    // IPv4 address is that address.)
    asio::io_context io;
    tcp::acceptor listener(io);
    auto listening = nimbrel::platform::listen_tcp(listener, {asio::ip::address_v6::any(), 0}, 16);
    ASSERT_TRUE(listening) << listening.error();
    asio::ip::v6_only v6_only(true);
    listener.get_option(v6_only);
    EXPECT_FALSE(v6_only.value());
}

TEST(TcpListen, TheIPv6WildcardHoldsTheIPv4LoopbackPortToo) {
    asio::io_context io;
    tcp::acceptor listener(io);
    auto listening = nimbrel::platform::listen_tcp(listener, {asio::ip::address_v6::any(), 0}, 16);
    ASSERT_TRUE(listening) << listening.error();
    const auto port = listener.local_endpoint().port();

    // Another program cannot take 127.0.0.1 on the proxy's port, where the system proxy
    // setting sends the user's requests.
    tcp::acceptor intruder(io);
    intruder.open(tcp::v4());
    boost::system::error_code error;
    intruder.bind(loopback(port), error);
    EXPECT_TRUE(error) << "another socket bound 127.0.0.1 on the listener's port";

    // And a client of 127.0.0.1 reaches the listener, as an IPv4-mapped peer.
    tcp::socket client(io);
    client.connect(loopback(port), error);
    ASSERT_FALSE(error) << error.message();
    tcp::socket accepted = listener.accept();
    const auto peer = accepted.remote_endpoint().address();
    ASSERT_TRUE(peer.is_v6()) << peer.to_string();
    EXPECT_EQ(peer.to_v6(),
              asio::ip::make_address_v6(asio::ip::v4_mapped, asio::ip::make_address_v4("127.0.0.1")));
}

TEST(TcpListen, ABusyPortFailsTheBindAndLeavesTheAcceptorClosed) {
    asio::io_context io;
    tcp::acceptor holder(io, loopback(0));
    tcp::acceptor listener(io);
    auto listening = nimbrel::platform::listen_tcp(listener, loopback(holder.local_endpoint().port()), 16);
    EXPECT_FALSE(listening);
    EXPECT_FALSE(listener.is_open());
}

}  // namespace
