#include "support/upstream_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "text/ascii.h"

namespace nimbrel::testing {

namespace {

// A listening socket on `address` (an IP literal) and `port`; -1 on failure.
int listen_on(const std::string& address, std::uint16_t port) {
    const bool v6 = address.find(':') != std::string::npos;
    sockaddr_storage storage{};
    socklen_t length;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        if (::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) != 1) return -1;
        length = sizeof(sockaddr_in6);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        if (::inet_pton(AF_INET, address.c_str(), &a->sin_addr) != 1) return -1;
        length = sizeof(sockaddr_in);
    }
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (v6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 1024) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t local_port(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

}  // namespace

UpstreamServer::UpstreamServer(ConnectionHandler handler, const std::string& address)
    : UpstreamServer(std::move(handler), Options{.address = address}) {}

UpstreamServer::UpstreamServer(ConnectionHandler handler, Options options) : handler_(std::move(handler)) {
    int first = listen_on(options.address, 0);
    if (first < 0) throw std::runtime_error("test upstream: bind/listen on " + options.address + " failed");
    listen_fds_.push_back(first);
    port_ = local_port(first);
    if (options.both_loopbacks && options.address == "127.0.0.1") {
        if (int second = listen_on("::1", port_); second >= 0) listen_fds_.push_back(second);
    }
    waiting_.assign(listen_fds_.size(), 0);
    std::lock_guard lock(mutex_);
    const std::size_t threads = std::max(listen_fds_.size(), options.threads);
    for (std::size_t i = 0; i < threads; ++i) start_thread(i % listen_fds_.size());
}

UpstreamServer::~UpstreamServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;  // from here on no thread starts
    }
    // Wakes every thread blocked in accept().
    for (int fd : listen_fds_) ::shutdown(fd, SHUT_RDWR);
    {
        std::lock_guard lock(mutex_);
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& thread : threads_) thread.join();
    for (int fd : listen_fds_) ::close(fd);
}

// With the lock held.
void UpstreamServer::start_thread(std::size_t listener) {
    ++waiting_[listener];
    threads_.emplace_back([this, listener] {
        pthread_setname_np(pthread_self(), "test-upstream");
        accept_loop(listener);
    });
}

void UpstreamServer::accept_loop(std::size_t listener) {
    const int listen_fd = listen_fds_[listener];
    while (!stopping_) {
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (stopping_) return;
            if (errno == EMFILE || errno == ENFILE) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            return;
        }
        ++connections_;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                ::close(fd);
                return;
            }
            open_fds_.push_back(fd);
            // Someone must go on accepting while this thread serves the connection.
            if (--waiting_[listener] == 0) start_thread(listener);
        }
        TestSocket socket(fd);
        handler_(socket, *this);
        {
            std::lock_guard lock(mutex_);
            open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
            ++waiting_[listener];
        }
        socket.close();
        ++ended_;
    }
}

std::vector<HttpMessage> UpstreamServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void UpstreamServer::record(HttpMessage request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
}

void UpstreamServer::serve_requests(ByteStream& stream, const Responder& respond, bool record_each) {
    while (!stopping_) {
        auto request = stream.read_message(MessageKind::Request);
        if (!request) return;
        auto connection = request->header("connection");
        const bool close_after = connection && text::equals_ignoring_ascii_case(*connection, "close");
        if (record_each) record(*request);
        if (!stream.send(respond(*request)) || close_after) return;
    }
}

UpstreamServer::ConnectionHandler UpstreamServer::answering(Responder respond) {
    return [respond = std::move(respond)](TestSocket& socket, UpstreamServer& server) {
        server.serve_requests(socket, respond);
    };
}

UpstreamServer::ConnectionHandler UpstreamServer::fixed(std::string content_type, std::string body) {
    return answering([content_type = std::move(content_type), body = std::move(body)](const HttpMessage&) {
        return make_response(
            "HTTP/1.1 200 OK",
            {{"Content-Type", content_type}, {"Content-Length", std::to_string(body.size())}}, body);
    });
}

}  // namespace nimbrel::testing
