// The name resolver's sockets and configuration on Windows. A socket that c-ares opened is
// handed to Asio as a socket of its own kind (stream or datagram), which waits for it through
// the context: a stream socket's read readiness with a zero-byte receive on the completion
// port, the rest through Asio's select thread. The configuration is the name servers of the
// network adapters, where c-ares reads them.
#ifdef _WIN32

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <iphlpapi.h>

#include <boost/asio/generic/datagram_protocol.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <optional>
#include <vector>

#include "platform/name_resolver_os.h"

namespace asio = boost::asio;

namespace nimbrel::platform::detail {

struct ResolverSocket::Watched {
    std::optional<asio::generic::stream_protocol::socket> stream;
    std::optional<asio::generic::datagram_protocol::socket> datagram;
};

ResolverSocket::ResolverSocket(asio::any_io_executor executor) : executor_(std::move(executor)) {}

ResolverSocket::~ResolverSocket() { release(); }

boost::system::error_code ResolverSocket::assign(ares_socket_t socket) {
    // The socket is neither bound nor connected yet when c-ares announces it: its kind comes
    // from the protocol it was opened with.
    WSAPROTOCOL_INFOW info{};
    int size = sizeof info;
    if (::getsockopt(socket, SOL_SOCKET, SO_PROTOCOL_INFOW, reinterpret_cast<char*>(&info), &size) != 0) {
        return boost::system::error_code(::WSAGetLastError(), asio::error::get_system_category());
    }
    auto watched = std::make_unique<Watched>();
    boost::system::error_code error;
    if (info.iSocketType == SOCK_STREAM) {
        watched->stream.emplace(executor_);
        watched->stream->assign(asio::generic::stream_protocol(info.iAddressFamily, info.iProtocol), socket,
                                error);
    } else {
        watched->datagram.emplace(executor_);
        watched->datagram->assign(asio::generic::datagram_protocol(info.iAddressFamily, info.iProtocol),
                                  socket, error);
    }
    if (!error) watched_ = std::move(watched);
    return error;
}

void ResolverSocket::async_wait(Wait wait, Handler handler) {
    if (!watched_) return;
    const auto kind = wait == Wait::Read ? asio::socket_base::wait_read : asio::socket_base::wait_write;
    if (watched_->stream) {
        watched_->stream->async_wait(kind, std::move(handler));
    } else {
        watched_->datagram->async_wait(kind, std::move(handler));
    }
}

void ResolverSocket::release() {
    if (!watched_) return;
    // Asio lets go of the socket (cancelling its waits) without closing it; the association
    // with the completion port stays, which c-ares's own calls on it do not mind.
    boost::system::error_code ignored;
    if (watched_->stream) (void)watched_->stream->release(ignored);
    if (watched_->datagram) (void)watched_->datagram->release(ignored);
    watched_.reset();
}

std::string resolver_configuration_stamp() {
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = GetAdaptersAddresses(
            AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_FRIENDLY_NAME, nullptr,
            reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result != NO_ERROR) return {};
    std::string stamp;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp) continue;
        for (auto* server = adapter->FirstDnsServerAddress; server != nullptr; server = server->Next) {
            char text[NI_MAXHOST] = {};
            if (::getnameinfo(server->Address.lpSockaddr, server->Address.iSockaddrLength, text, sizeof text,
                              nullptr, 0, NI_NUMERICHOST) == 0) {
                stamp += text;
                stamp += ' ';
            }
        }
    }
    return stamp;
}

// Windows has no setting that c-ares reads for the number of tries.
bool configuration_names_attempts() { return false; }

}  // namespace nimbrel::platform::detail

#endif  // _WIN32
