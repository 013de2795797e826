// The listening socket's port option on POSIX systems.
#ifndef _WIN32

#include "platform/tcp_listen.h"

namespace nimbrel::platform {

void set_listener_port_option(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& error) {
    acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), error);
}

}  // namespace nimbrel::platform

#endif  // !_WIN32
