// The listening socket on Windows.
#ifdef _WIN32

#include <winsock2.h>

#include <boost/asio/detail/socket_option.hpp>

#include "platform/tcp_listen.h"

namespace nimbrel::platform {

namespace {

// No other socket may bind the port while this one holds it, whatever options it sets.
using ExclusiveAddressUse = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;

}  // namespace

boost::system::error_code listen_tcp(boost::asio::ip::tcp::acceptor& acceptor,
                                     const boost::asio::ip::tcp::endpoint& endpoint, int backlog) {
    boost::system::error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (error) return error;
    acceptor.set_option(ExclusiveAddressUse(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(backlog, error);
    if (error) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
    }
    return error;
}

}  // namespace nimbrel::platform

#endif  // _WIN32
