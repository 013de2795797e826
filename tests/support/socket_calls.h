#pragma once
// The blocking socket calls the test peers make, spelled once for POSIX and for Winsock, so
// that the loopback peers run on both. Internal to tests/support and the tests: the program
// itself reaches sockets only through Asio and src/platform.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <chrono>
#include <cstdint>
#include <string>

#include "support/http_client.h"

namespace nimbrel::testing::sockets {

#ifdef _WIN32
using Length = int;
#else
using Length = socklen_t;
#endif

/// Starts the system's socket library once per process (Winsock wants it; POSIX does not).
inline void start() {
#ifdef _WIN32
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
#endif
}

#ifdef _WIN32
inline SocketHandle to_handle(SOCKET socket) {
    return socket == INVALID_SOCKET ? no_socket : static_cast<SocketHandle>(socket);
}
inline SOCKET native(SocketHandle socket) { return static_cast<SOCKET>(socket); }
#else
inline SocketHandle to_handle(int socket) {
    return socket < 0 ? no_socket : static_cast<SocketHandle>(socket);
}
inline int native(SocketHandle socket) { return static_cast<int>(socket); }
#endif

/// A TCP socket of `family`, not inherited by child processes.
inline SocketHandle open_tcp(int family) {
    start();
#ifdef _WIN32
    return to_handle(WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
#else
    return to_handle(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
#endif
}

inline void close(SocketHandle socket) {
    if (socket == no_socket) return;
#ifdef _WIN32
    ::closesocket(native(socket));
#else
    ::close(native(socket));
#endif
}

/// `host` (an IP literal) and `port` as a socket address; false when `host` is no literal.
inline bool make_address(const std::string& host, std::uint16_t port, sockaddr_storage& storage,
                         Length& length) {
    storage = {};
    if (host.find(':') != std::string::npos) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
        return ::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1;
    }
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof(sockaddr_in);
    return ::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1;
}

/// The 4 or 16 bytes of an IPv4 or IPv6 literal; 0 when `text` is neither.
inline int ip_literal_bytes(const std::string& text, unsigned char (&bytes)[16]) {
    if (::inet_pton(AF_INET, text.c_str(), bytes) == 1) return 4;
    if (::inet_pton(AF_INET6, text.c_str(), bytes) == 1) return 16;
    return 0;
}

/// Bounds every blocking receive and send, and the connect, by `timeout`.
inline void set_timeouts(SocketHandle socket, std::chrono::milliseconds timeout) {
#ifdef _WIN32
    // Winsock takes the timeout as milliseconds, not as a timeval.
    DWORD milliseconds = static_cast<DWORD>(timeout.count());
    ::setsockopt(native(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&milliseconds),
                 sizeof milliseconds);
    ::setsockopt(native(socket), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&milliseconds),
                 sizeof milliseconds);
#else
    timeval tv{};
    tv.tv_sec = static_cast<long>(timeout.count() / 1000);
    tv.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
    ::setsockopt(native(socket), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(native(socket), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
#endif
}

inline void set_no_delay(SocketHandle socket) {
    int one = 1;
    ::setsockopt(native(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

/// Makes the next close send an RST.
inline void set_linger_zero(SocketHandle socket) {
    linger option{1, 0};
    ::setsockopt(native(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option),
                 sizeof option);
}

inline bool connect(SocketHandle socket, const sockaddr_storage& address, Length length) {
    return ::connect(native(socket), reinterpret_cast<const sockaddr*>(&address), length) == 0;
}

/// Bytes sent (> 0), or <= 0 on failure; never raises SIGPIPE.
inline long send(SocketHandle socket, const char* data, std::size_t size) {
#ifdef _WIN32
    return ::send(native(socket), data, static_cast<int>(size), 0);
#else
    return static_cast<long>(::send(native(socket), data, size, MSG_NOSIGNAL));
#endif
}

/// Bytes received (> 0), 0 at the end of the stream, < 0 on failure (timeout included).
inline long receive(SocketHandle socket, char* data, std::size_t size) {
#ifdef _WIN32
    return ::recv(native(socket), data, static_cast<int>(size), 0);
#else
    return static_cast<long>(::recv(native(socket), data, size, 0));
#endif
}

/// The last call failed because a signal interrupted it: try again.
inline bool interrupted() {
#ifdef _WIN32
    return WSAGetLastError() == WSAEINTR;
#else
    return errno == EINTR;
#endif
}

/// The last call failed because the peer reset or closed the connection.
inline bool reset_by_peer() {
#ifdef _WIN32
    const int error = WSAGetLastError();
    return error == WSAECONNRESET || error == WSAECONNABORTED;
#else
    return errno == ECONNRESET || errno == EPIPE;
#endif
}

inline void shutdown_send(SocketHandle socket) {
#ifdef _WIN32
    ::shutdown(native(socket), SD_SEND);
#else
    ::shutdown(native(socket), SHUT_WR);
#endif
}

/// Ends a connection in both directions, waking a thread blocked in a receive on it.
inline void shutdown_both(SocketHandle socket) {
#ifdef _WIN32
    ::shutdown(native(socket), SD_BOTH);
#else
    ::shutdown(native(socket), SHUT_RDWR);
#endif
}

/// A socket listening on `address` (an IP literal) and `port` (0: any free port).
inline SocketHandle listen_on(const std::string& address, std::uint16_t port, bool reuse_address = true) {
    sockaddr_storage storage{};
    Length length = 0;
    if (!make_address(address, port, storage, length)) return no_socket;
    const bool v6 = storage.ss_family == AF_INET6;
    SocketHandle socket = open_tcp(v6 ? AF_INET6 : AF_INET);
    if (socket == no_socket) return no_socket;
    int one = 1;
    // (Winsock's SO_REUSEADDR would let another socket share the port: POSIX only.)
#ifndef _WIN32
    if (reuse_address) ::setsockopt(native(socket), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#else
    (void)reuse_address;
#endif
    if (v6)
        ::setsockopt(native(socket), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&one),
                     sizeof one);
    if (::bind(native(socket), reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::listen(native(socket), 1024) != 0) {
        close(socket);
        return no_socket;
    }
    return socket;
}

/// Accepts one connection; no_socket on failure.
inline SocketHandle accept(SocketHandle listener) {
#ifdef _WIN32
    return to_handle(::accept(native(listener), nullptr, nullptr));
#else
    return to_handle(::accept4(native(listener), nullptr, nullptr, SOCK_CLOEXEC));
#endif
}

/// The failed accept may succeed if tried again (an interrupted call, an aborted connection,
/// descriptors running out for a moment).
enum class AcceptFailure { Retry, RetryLater, Stop };
inline AcceptFailure accept_failure() {
#ifdef _WIN32
    const int error = WSAGetLastError();
    if (error == WSAEINTR || error == WSAECONNRESET) return AcceptFailure::Retry;
    if (error == WSAEMFILE || error == WSAENOBUFS) return AcceptFailure::RetryLater;
#else
    if (errno == EINTR || errno == ECONNABORTED) return AcceptFailure::Retry;
    if (errno == EMFILE || errno == ENFILE) return AcceptFailure::RetryLater;
#endif
    return AcceptFailure::Stop;
}

/// Wakes every thread blocked in accept() on `listener`. Winsock wakes them only when the
/// socket is closed (shutdown() does not), so there it is closed and set to no_socket.
inline void wake_acceptors(SocketHandle& listener) {
#ifdef _WIN32
    close(listener);
    listener = no_socket;
#else
    ::shutdown(native(listener), SHUT_RDWR);
#endif
}

inline bool local_address(SocketHandle socket, sockaddr_storage& address) {
    address = {};
    Length size = sizeof address;
    return ::getsockname(native(socket), reinterpret_cast<sockaddr*>(&address), &size) == 0;
}

/// The local port of a bound socket; 0 when it cannot be read.
inline std::uint16_t local_port(SocketHandle socket) {
    sockaddr_storage address{};
    if (!local_address(socket, address)) return 0;
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

/// A loopback port that nothing listens on: bound for a moment, then let go.
inline std::uint16_t closed_loopback_port() {
    SocketHandle socket = open_tcp(AF_INET);
    sockaddr_storage address{};
    Length length = 0;
    make_address("127.0.0.1", 0, address, length);
    ::bind(native(socket), reinterpret_cast<sockaddr*>(&address), length);
    const std::uint16_t port = local_port(socket);
    close(socket);
    return port;
}

/// "address:port" of the socket's local end (an IPv6 address in brackets).
inline std::string local_address_text(SocketHandle socket) {
    sockaddr_storage address{};
    if (!local_address(socket, address)) return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port));
    }
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
}

}  // namespace nimbrel::testing::sockets
