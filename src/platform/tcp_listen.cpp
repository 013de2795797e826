#include "platform/tcp_listen.h"

#include "platform/os_error.h"

namespace nimbrel::platform {

Result<void> listen_tcp(boost::asio::ip::tcp::acceptor& acceptor,
                        const boost::asio::ip::tcp::endpoint& endpoint, int backlog) {
    boost::system::error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (!error) set_listener_port_option(acceptor, error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(backlog, error);
    if (error) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        return make_error(socket_error_message(error));
    }
    return {};
}

}  // namespace nimbrel::platform
