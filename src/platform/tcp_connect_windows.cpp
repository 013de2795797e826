// TCP connections on Windows: Asio's own connect, completed through the I/O completion port.
#ifdef _WIN32

#include "platform/tcp_connect.h"
#include "platform/tcp_connect_os.h"
#include "platform/use_tuple.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace nimbrel::platform {

asio::awaitable<Result<void>> connect_tcp(tcp::socket& socket, tcp::endpoint endpoint) {
    auto [error] = co_await socket.async_connect(endpoint, use_tuple);
    co_return detail::finish_connect(socket, error);
}

}  // namespace nimbrel::platform

#endif  // _WIN32
