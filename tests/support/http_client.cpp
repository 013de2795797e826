#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nimbrel::testing {

namespace {

std::string lower(std::string_view text) {
    std::string copy(text);
    for (char& c : copy) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return copy;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

int WireMessage::status() const {
    auto space = start_line.find(' ');
    if (space == std::string::npos || start_line.size() < space + 4) return 0;
    return std::atoi(start_line.substr(space + 1, 3).c_str());
}

std::optional<std::string> WireMessage::header(std::string_view name) const {
    const std::string wanted = lower(name);
    for (const auto& [key, value] : headers) {
        if (lower(key) == wanted) return value;
    }
    return std::nullopt;
}

std::vector<std::string> WireMessage::header_names() const {
    std::vector<std::string> names;
    for (const auto& header : headers) names.push_back(header.first);
    return names;
}

TestSocket::TestSocket(int fd, std::chrono::milliseconds timeout) : fd_(fd) {
    if (fd_ < 0) return;
    timeval tv{};
    tv.tv_sec = static_cast<long>(timeout.count() / 1000);
    tv.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

TestSocket::TestSocket(TestSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pending_(std::move(other.pending_)), eof_(other.eof_) {}

TestSocket& TestSocket::operator=(TestSocket&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        pending_ = std::move(other.pending_);
        eof_ = other.eof_;
    }
    return *this;
}

TestSocket::~TestSocket() { close(); }

TestSocket TestSocket::connect(std::uint16_t port, const std::string& host,
                               std::chrono::milliseconds timeout) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    if (host.find(':') != std::string::npos) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) != 1) return TestSocket();
        length = sizeof(sockaddr_in6);
        family = AF_INET6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) return TestSocket();
        length = sizeof(sockaddr_in);
    }
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return TestSocket();
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        ::close(fd);
        return TestSocket();
    }
    return TestSocket(fd, timeout);
}

bool TestSocket::send(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool TestSocket::fill() {
    if (eof_ || fd_ < 0) return false;
    char chunk[64 * 1024];
    for (;;) {
        ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got > 0) {
            pending_.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        eof_ = true;  // end of stream, reset or timeout: nothing more will come
        return false;
    }
}

std::optional<std::string> TestSocket::read_line() {
    for (;;) {
        auto end = pending_.find("\r\n");
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 2);
            return line;
        }
        if (!fill()) return std::nullopt;
    }
}

std::optional<std::string> TestSocket::read_exact(std::size_t size) {
    while (pending_.size() < size) {
        if (!fill()) return std::nullopt;
    }
    std::string bytes = pending_.substr(0, size);
    pending_.erase(0, size);
    return bytes;
}

std::optional<WireMessage> TestSocket::read_message(bool is_response, bool response_to_head) {
    WireMessage message;
    auto start = read_line();
    if (!start) return std::nullopt;
    message.start_line = *start;
    for (;;) {
        auto line = read_line();
        if (!line) return std::nullopt;
        if (line->empty()) break;
        auto colon = line->find(':');
        if (colon == std::string::npos) return std::nullopt;
        message.headers.emplace_back(line->substr(0, colon),
                                     std::string(trim(std::string_view(*line).substr(colon + 1))));
    }
    if (is_response) {
        int status = message.status();
        if (response_to_head || status / 100 == 1 || status == 204 || status == 304) return message;
    }
    auto te = message.header("transfer-encoding");
    auto length = message.header("content-length");
    if (te && lower(*te).find("chunked") != std::string::npos) {
        message.chunked = true;
        for (;;) {
            auto size_line = read_line();
            if (!size_line) return std::nullopt;
            std::size_t size = std::stoul(*size_line, nullptr, 16);
            if (size == 0) {
                for (;;) {  // trailers up to the empty line
                    auto trailer = read_line();
                    if (!trailer) return std::nullopt;
                    if (trailer->empty()) break;
                }
                break;
            }
            auto data = read_exact(size);
            if (!data) return std::nullopt;
            message.body += *data;
            auto crlf = read_exact(2);
            if (!crlf || *crlf != "\r\n") return std::nullopt;
        }
    } else if (length) {
        auto data = read_exact(std::stoull(*length));
        if (!data) return std::nullopt;
        message.body = std::move(*data);
    } else if (is_response) {
        while (fill()) {
        }
        message.body = std::move(pending_);
        pending_.clear();
    }
    return message;
}

std::string TestSocket::read_to_end() {
    while (fill()) {
    }
    std::string all = std::move(pending_);
    pending_.clear();
    return all;
}

bool TestSocket::peer_closed() {
    if (!pending_.empty()) return false;
    if (fd_ < 0) return true;
    char byte;
    for (;;) {
        ssize_t got = ::recv(fd_, &byte, 1, 0);
        if (got == 0) return true;
        if (got > 0) {
            pending_.push_back(byte);
            return false;
        }
        if (errno == EINTR) continue;
        return errno == ECONNRESET || errno == EPIPE;
    }
}

void TestSocket::shutdown_send() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void TestSocket::reset() {
    if (fd_ < 0) return;
    linger option{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    close();
}

void TestSocket::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace nimbrel::testing
