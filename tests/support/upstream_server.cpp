#include "support/upstream_server.h"

#ifndef _WIN32
#include <pthread.h>
#endif

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "support/socket_calls.h"
#include "text/ascii.h"

namespace nimbrel::testing {

UpstreamServer::UpstreamServer(ConnectionHandler handler, const std::string& address)
    : UpstreamServer(std::move(handler), Options{.address = address}) {}

UpstreamServer::UpstreamServer(ConnectionHandler handler, Options options) : handler_(std::move(handler)) {
    SocketHandle first = sockets::listen_on(options.address, 0);
    if (first == no_socket)
        throw std::runtime_error("test upstream: bind/listen on " + options.address + " failed");
    listen_fds_.push_back(first);
    port_ = sockets::local_port(first);
    if (options.both_loopbacks && options.address == "127.0.0.1") {
        if (SocketHandle second = sockets::listen_on("::1", port_); second != no_socket)
            listen_fds_.push_back(second);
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
    // Wakes every thread blocked in accept() (or, on Windows, closes the listeners so).
    std::vector<SocketHandle> listeners;
    {
        std::lock_guard lock(mutex_);
        for (SocketHandle& fd : listen_fds_) sockets::wake_acceptors(fd);
        for (SocketHandle fd : open_fds_) sockets::shutdown_both(fd);
    }
    for (auto& thread : threads_) thread.join();
    for (SocketHandle fd : listen_fds_) sockets::close(fd);
}

// With the lock held.
void UpstreamServer::start_thread(std::size_t listener) {
    ++waiting_[listener];
    threads_.emplace_back([this, listener] {
#ifndef _WIN32
        pthread_setname_np(pthread_self(), "test-upstream");
#endif
        accept_loop(listener);
    });
}

void UpstreamServer::accept_loop(std::size_t listener) {
    SocketHandle listen_fd;
    {
        std::lock_guard lock(mutex_);
        listen_fd = listen_fds_[listener];
    }
    while (!stopping_) {
        SocketHandle fd = sockets::accept(listen_fd);
        if (fd == no_socket) {
            const auto failure = sockets::accept_failure();
            if (stopping_) return;
            if (failure == sockets::AcceptFailure::Retry) continue;
            if (failure == sockets::AcceptFailure::RetryLater) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            return;
        }
        ++connections_;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                sockets::close(fd);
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
