#pragma once
// The proxy's listening socket, with the options each system needs so that the port is the
// proxy's alone and a port already taken fails the bind.

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "model/result.h"

namespace nimbrel::platform {

/// Opens `acceptor` (closed on entry), binds it to `endpoint` and listens with `backlog`.
/// POSIX sets SO_REUSEADDR, so that a restarted proxy binds while connections of the last
/// run linger in TIME_WAIT; there it never lets two listeners share a port. Windows sets
/// SO_EXCLUSIVEADDRUSE instead: its SO_REUSEADDR would let another program bind the same port
/// and take connections meant for the proxy. An IPv6 `endpoint` is bound dual-stack
/// (IPV6_V6ONLY off on every system), so "::" also takes IPv4 connections. Error: the system's (a port in
/// use, an address not of this machine) as socket_error_message words it; `acceptor` is closed again on any
/// error.
Result<void> listen_tcp(boost::asio::ip::tcp::acceptor& acceptor,
                        const boost::asio::ip::tcp::endpoint& endpoint, int backlog);

/// The system's half of listen_tcp: sets the port option named above on the open `acceptor`.
void set_listener_port_option(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& error);

}  // namespace nimbrel::platform
