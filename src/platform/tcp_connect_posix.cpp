// TCP connections on POSIX systems: a connection that is already made when connect()
// returns (the usual case on loopback and on a LAN) is seen with one zero-timeout poll
// instead of a round through the reactor.
#ifndef _WIN32

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/tcp_connect.h"
#include "platform/tcp_connect_os.h"
#include "platform/use_tuple.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace nimbrel::platform {

namespace {

boost::system::error_code system_error(int code) {
    return boost::system::error_code(code, asio::error::get_system_category());
}

// The outcome of a finished connect, as the socket reports it.
boost::system::error_code pending_error(int fd) {
    int code = 0;
    socklen_t length = sizeof code;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length) != 0) return system_error(errno);
    return code == 0 ? boost::system::error_code() : system_error(code);
}

enum class Progress { Connected, Waiting, Failed };

}  // namespace

asio::awaitable<Result<void>> connect_tcp(tcp::socket& socket, tcp::endpoint endpoint) {
    // Opened by Asio rather than assigned: a socket Asio did not create might be a duplicate,
    // and closing it would then cost one more call to leave the reactor.
    boost::system::error_code error;
    socket.open(endpoint.protocol(), error);
    // Non-blocking on our say, so that no operation switches it again.
    if (!error) socket.non_blocking(true, error);
    if (error) co_return detail::finish_connect(socket, error);

    const int fd = socket.native_handle();
    Progress progress = Progress::Waiting;
    if (::connect(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0) {
        progress = Progress::Connected;
    } else if (errno != EINPROGRESS) {
        progress = Progress::Failed;
        error = system_error(errno);
    } else {
        pollfd watch{fd, POLLOUT, 0};
        if (::poll(&watch, 1, 0) == 1) {
            if ((watch.revents & (POLLERR | POLLHUP)) != 0) {
                error = pending_error(fd);
                // An error without a reason would be odd; let the reactor's wait decide then.
                if (error) progress = Progress::Failed;
            } else if ((watch.revents & POLLOUT) != 0) {
                progress = Progress::Connected;
            }
        }
    }
    if (progress == Progress::Waiting) {
        auto [wait_error] = co_await socket.async_wait(tcp::socket::wait_write, use_tuple);
        error = wait_error ? wait_error : pending_error(fd);
    }
    co_return detail::finish_connect(socket, error);
}

}  // namespace nimbrel::platform

#endif  // !_WIN32
