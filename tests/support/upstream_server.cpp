#include "support/upstream_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace nimbrel::testing {

std::string make_response(std::string_view status_line,
                          const std::vector<std::pair<std::string, std::string>>& headers,
                          std::string_view body) {
    std::string bytes(status_line);
    bytes += "\r\n";
    for (const auto& [name, value] : headers) bytes += name + ": " + value + "\r\n";
    bytes += "\r\n";
    bytes += body;
    return bytes;
}

UpstreamServer::UpstreamServer(ConnectionHandler handler, const std::string& address)
    : handler_(std::move(handler)) {
    const bool v6 = address.find(':') != std::string::npos;
    listen_fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("upstream socket failed");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage storage{};
    socklen_t length;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
        length = sizeof(sockaddr_in6);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &a->sin_addr);
        length = sizeof(sockaddr_in);
    }
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::listen(listen_fd_, 128) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("upstream bind failed");
    }
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&storage), &length);
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

UpstreamServer::~UpstreamServer() {
    stopping_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    ::close(listen_fd_);
}

void UpstreamServer::accept_loop() {
    while (!stopping_) {
        pollfd waiting{listen_fd_, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        std::lock_guard lock(mutex_);
        open_fds_.push_back(fd);
        threads_.emplace_back([this, fd] {
            TestSocket socket(fd);
            handler_(socket, *this);
            std::lock_guard inner(mutex_);
            std::erase(open_fds_, fd);
            socket.close();
        });
    }
}

std::vector<WireMessage> UpstreamServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void UpstreamServer::record(WireMessage request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
}

UpstreamServer::ConnectionHandler UpstreamServer::answering(Responder respond) {
    return [respond = std::move(respond)](TestSocket& socket, UpstreamServer& server) {
        for (;;) {
            auto request = socket.read_message(false);
            if (!request) return;
            server.record(*request);
            if (!socket.send(respond(*request))) return;
        }
    };
}

UpstreamServer::ConnectionHandler UpstreamServer::fixed(std::string content_type, std::string body) {
    return answering([content_type = std::move(content_type), body = std::move(body)](const WireMessage&) {
        return make_response(
            "HTTP/1.1 200 OK",
            {{"Content-Type", content_type}, {"Content-Length", std::to_string(body.size())}}, body);
    });
}

}  // namespace nimbrel::testing
