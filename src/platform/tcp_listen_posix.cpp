// The listening socket on POSIX systems.
#ifndef _WIN32

#include "platform/tcp_listen.h"

namespace nimbrel::platform {

boost::system::error_code listen_tcp(boost::asio::ip::tcp::acceptor& acceptor,
                                     const boost::asio::ip::tcp::endpoint& endpoint, int backlog) {
    using tcp = boost::asio::ip::tcp;
    boost::system::error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (error) return error;
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(backlog, error);
    if (error) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
    }
    return error;
}

}  // namespace nimbrel::platform

#endif  // !_WIN32
