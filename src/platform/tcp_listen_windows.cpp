// The listening socket's port option on Windows.
#ifdef _WIN32

#include <winsock2.h>

#include <boost/asio/detail/socket_option.hpp>

#include "platform/tcp_listen.h"

namespace nimbrel::platform {

namespace {

// No other socket may bind the port while this one holds it, whatever options it sets.
using ExclusiveAddressUse = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;

}  // namespace

void set_listener_port_option(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& error) {
    acceptor.set_option(ExclusiveAddressUse(true), error);
}

}  // namespace nimbrel::platform

#endif  // _WIN32
