#pragma once
// Opening a TCP connection for one exchange with as few system calls as the system allows.
// Every forwarded request opens a new upstream connection, so the connect is on the path of
// every request: Asio's own asynchronous connect costs eight calls on Linux (socket, a
// separate switch to non-blocking mode, two registrations with the reactor, connect, a wait,
// a poll and a read of the socket's error), most of them spent on a connection that a
// loopback or LAN server has accepted before connect() returns.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "model/result.h"

namespace nimbrel::platform {

/// Opens `socket` (closed on entry) and connects it to `endpoint`, waiting on the socket's
/// own execution context when the connection is not made at once. Error: the system's
/// (connection refused, unreachable, ...), or operation_aborted's when the waiting operation
/// is cancelled through its cancellation slot, as socket_error_message words it; `socket` is
/// closed again on any error.
boost::asio::awaitable<Result<void>> connect_tcp(boost::asio::ip::tcp::socket& socket,
                                                 boost::asio::ip::tcp::endpoint endpoint);

}  // namespace nimbrel::platform
