#include "platform/tcp_listen.h"

#include <boost/asio/ip/v6_only.hpp>

#include "platform/os_error.h"

namespace nimbrel::platform {

Result<void> listen_tcp(boost::asio::ip::tcp::acceptor& acceptor,
                        const boost::asio::ip::tcp::endpoint& endpoint, int backlog) {
    boost::system::error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (!error) set_listener_port_option(acceptor, error);
    // The system proxy setting points at 127.0.0.1 whatever address the proxy listens on, so
    // an IPv6 listener takes IPv4 too. Each system has its own default (Linux dual-stack unless
    // bindv6only is set, Windows IPv6 only): an IPv6-only "::" listener would leave
    // 127.0.0.1 on that port to whichever program binds it.
    if (!error && endpoint.address().is_v6()) acceptor.set_option(boost::asio::ip::v6_only(false), error);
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
