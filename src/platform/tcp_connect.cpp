#include "platform/os_error.h"
#include "platform/tcp_connect_os.h"

namespace nimbrel::platform::detail {

Result<void> finish_connect(boost::asio::ip::tcp::socket& socket, const boost::system::error_code& error) {
    if (!error) return {};
    boost::system::error_code ignored;
    socket.close(ignored);
    return make_error(socket_error_message(error));
}

}  // namespace nimbrel::platform::detail
