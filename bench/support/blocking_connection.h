#pragma once
// A blocking connection for the load generators and their origin: TCP to a numeric address
// (or an accepted one), optionally through a proxy's CONNECT tunnel, optionally with TLS on
// top as a client, every wait bounded. TLS writes go through write(): a program using it ignores SIGPIPE.

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "blocking_http.h"

namespace nimbrel::bench {

/// A client TLS context that trusts the certificates of one PEM file and nothing else; built
/// once and shared by every connection, as a browser keeps its settings across connections.
/// It keeps no sessions, so that every new connection pays a full handshake.
class TlsContext {
public:
    explicit TlsContext(const std::string& trusted_pem_file) : context_(SSL_CTX_new(TLS_client_method())) {
        if (!context_) return;
        SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_session_cache_mode(context_, SSL_SESS_CACHE_OFF);
        if (SSL_CTX_load_verify_locations(context_, trusted_pem_file.c_str(), nullptr) != 1) {
            SSL_CTX_free(context_);
            context_ = nullptr;
        }
    }
    ~TlsContext() { SSL_CTX_free(context_); }
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    bool ok() const { return context_ != nullptr; }
    SSL_CTX* get() const { return context_; }

private:
    SSL_CTX* context_ = nullptr;
};

class Connection {
public:
    Connection() = default;
    ~Connection() { close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool is_open() const { return fd_ >= 0; }

    /// Connects to a numeric address (no name is looked up).
    bool connect(const std::string& host, std::uint16_t port, int timeout_seconds = 60) {
        close();
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
        fd_ = ::socket(found->ai_family, SOCK_STREAM, 0);
        if (fd_ >= 0) {
            timeval timeout{timeout_seconds, 0};
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
            if (::connect(fd_, found->ai_addr, found->ai_addrlen) != 0) {
                ::close(fd_);
                fd_ = -1;
            }
        }
        ::freeaddrinfo(found);
        if (fd_ < 0) return false;
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
    }

    /// Takes over an accepted socket, with the same bounded waits.
    void adopt(int fd, int timeout_seconds = 60) {
        close();
        fd_ = fd;
        timeval timeout{timeout_seconds, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }

    /// Asks the proxy at the other end for a tunnel to `authority`; true on a 2xx answer.
    bool tunnel(std::string_view authority) {
        std::string request = "CONNECT ";
        request.append(authority).append(" HTTP/1.1\r\nHost: ").append(authority).append("\r\n\r\n");
        std::string head;
        if (!send_all(request) || !detail::take_until(*this, pending_, "\r\n\r\n", head)) return false;
        // The client speaks first in TLS: nothing may follow the answer yet.
        return head.size() > 12 && head[9] == '2' && pending_.empty();
    }

    /// A TLS handshake over the connection (or tunnel), checking the certificate against
    /// `server_name`, a host name or an address; the name is sent as SNI only for host names.
    bool start_tls(const TlsContext& context, const std::string& server_name) {
        ssl_ = SSL_new(context.get());
        if (!ssl_) return false;
        SSL_set_fd(ssl_, fd_);
        SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        if (SSL_set1_host(ssl_, server_name.c_str()) != 1) return false;
        const bool is_address = server_name.find_first_not_of("0123456789.") == std::string::npos ||
                                server_name.find(':') != std::string::npos;
        if (!is_address) SSL_set_tlsext_host_name(ssl_, server_name.c_str());
        if (SSL_connect(ssl_) != 1) {
            ERR_clear_error();
            return false;
        }
        return true;
    }

    /// Called like recv: the bytes read, 0 at the end, -1 on an error.
    ssize_t operator()(char* buffer, std::size_t size) {
        if (!ssl_) return ::recv(fd_, buffer, size, 0);
        int got = SSL_read(ssl_, buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
        if (got > 0) return got;
        const bool clean_end = SSL_get_error(ssl_, got) == SSL_ERROR_ZERO_RETURN;
        ERR_clear_error();
        return clean_end ? 0 : -1;
    }

    bool send_all(std::string_view data) {
        while (!data.empty()) {
            ssize_t sent;
            if (ssl_) {
                sent = SSL_write(ssl_, data.data(),
                                 static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX)));
                if (sent <= 0) ERR_clear_error();
            } else {
                sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            }
            if (sent <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    bool read_response(ResponseSummary* summary) { return bench::read_response(*this, pending_, summary); }
    bool read_request(RequestSummary& summary) { return bench::read_request(*this, pending_, summary); }

    /// Closes, with a TLS close_notify first when TLS is up.
    void close() {
        if (ssl_) {
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
            ERR_clear_error();
            ssl_ = nullptr;
        }
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        pending_.clear();
    }

private:
    int fd_ = -1;
    SSL* ssl_ = nullptr;
    std::string pending_;
};

}  // namespace nimbrel::bench
