#include "support/http_client.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "support/socket_calls.h"
#include "text/ascii.h"

namespace nimbrel::testing {

namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Pulls bytes until `buffer` holds at least `size` bytes.
bool fill_to(std::string& buffer, const ByteSource& more, std::size_t size) {
    while (buffer.size() < size) {
        std::string chunk = more();
        if (chunk.empty()) return false;
        buffer += chunk;
    }
    return true;
}

// Pulls bytes until `buffer` holds `marker`; returns its position.
std::optional<std::size_t> fill_until(std::string& buffer, const ByteSource& more, std::string_view marker) {
    std::size_t searched = 0;
    for (;;) {
        std::size_t at = buffer.find(marker, searched);
        if (at != std::string::npos) return at;
        searched = buffer.size() >= marker.size() ? buffer.size() - marker.size() + 1 : 0;
        std::string chunk = more();
        if (chunk.empty()) return std::nullopt;
        buffer += chunk;
    }
}

// Takes one CRLF-ended line off the front of `buffer`.
std::optional<std::string> take_line(std::string& buffer, const ByteSource& more) {
    auto end = fill_until(buffer, more, "\r\n");
    if (!end) return std::nullopt;
    std::string line = buffer.substr(0, *end);
    buffer.erase(0, *end + 2);
    return line;
}

template <typename Number>
std::optional<Number> parse_number(std::string_view text, int base) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

bool read_chunked(std::string& buffer, const ByteSource& more, std::string& body) {
    for (;;) {
        auto size_line = take_line(buffer, more);
        if (!size_line) return false;
        auto size = parse_number<std::size_t>(trim(*size_line), 16);  // chunk extensions stop the digits
        if (!size) return false;
        if (*size == 0) {
            for (;;) {  // trailer section up to the empty line
                auto trailer = take_line(buffer, more);
                if (!trailer) return false;
                if (trailer->empty()) return true;
            }
        }
        if (!fill_to(buffer, more, *size + 2) || buffer.compare(*size, 2, "\r\n") != 0) return false;
        body.append(buffer, 0, *size);
        buffer.erase(0, *size + 2);
    }
}

void parse_start_line(HttpMessage& message, bool response) {
    std::string_view line = message.start_line;
    auto first = line.find(' ');
    if (first == std::string_view::npos) return;
    auto rest = line.substr(first + 1);
    auto second = rest.find(' ');
    std::string_view middle = rest.substr(0, second);
    if (response) {
        message.version = std::string(line.substr(0, first));
        message.status = middle.size() == 3 ? parse_number<int>(middle, 10).value_or(0) : 0;
    } else {
        message.method = std::string(line.substr(0, first));
        message.target = std::string(middle);
        if (second != std::string_view::npos) message.version = std::string(rest.substr(second + 1));
    }
}

}  // namespace

// ---- HttpMessage -------------------------------------------------------------------------

std::optional<std::string> HttpMessage::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (text::equals_ignoring_ascii_case(key, name)) return value;
    }
    return std::nullopt;
}

std::size_t HttpMessage::header_count(std::string_view name) const {
    return static_cast<std::size_t>(std::count_if(headers.begin(), headers.end(), [&](const WireHeader& h) {
        return text::equals_ignoring_ascii_case(h.first, name);
    }));
}

std::vector<std::string> HttpMessage::header_names() const {
    std::vector<std::string> names;
    for (const auto& header : headers) names.push_back(header.first);
    return names;
}

std::optional<HttpMessage> read_http_message(std::string& buffer, const ByteSource& more, MessageKind kind) {
    const bool response = kind != MessageKind::Request;
    HttpMessage message;
    auto start = take_line(buffer, more);
    if (!start) return std::nullopt;
    message.start_line = std::move(*start);
    parse_start_line(message, response);
    for (;;) {
        auto line = take_line(buffer, more);
        if (!line) return std::nullopt;
        if (line->empty()) break;
        auto colon = line->find(':');
        if (colon == std::string::npos) return std::nullopt;
        message.headers.emplace_back(line->substr(0, colon),
                                     std::string(trim(std::string_view(*line).substr(colon + 1))));
    }

    if (response) {
        const int status = message.status;
        if (kind == MessageKind::ResponseToHead || status / 100 == 1 || status == 204 || status == 304 ||
            (kind == MessageKind::ResponseToConnect && status / 100 == 2)) {
            return message;
        }
    }
    auto encoding = message.header("transfer-encoding");
    if (encoding && text::contains_ignoring_ascii_case(*encoding, "chunked")) {
        message.chunked = true;
        if (!read_chunked(buffer, more, message.body)) return std::nullopt;
        return message;
    }
    if (auto length = message.header("content-length")) {
        auto size = parse_number<std::size_t>(*length, 10);
        if (!size || !fill_to(buffer, more, *size)) return std::nullopt;
        message.body = buffer.substr(0, *size);
        buffer.erase(0, *size);
        return message;
    }
    if (response) {
        // Delimited by the end of the connection.
        for (std::string chunk = more(); !chunk.empty(); chunk = more()) buffer += chunk;
        message.body = std::move(buffer);
        buffer.clear();
    }
    return message;
}

std::string http_request(const std::string& method, const std::string& target, const std::string& host,
                         const std::string& body, const std::string& extra_headers,
                         const std::string& version) {
    std::string text = method + " " + target + " " + version + "\r\nHost: " + host + "\r\n" + extra_headers;
    if (!body.empty() || method == "POST" || method == "PUT")
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    return text;
}

std::string make_response(std::string_view status_line, const std::vector<WireHeader>& headers,
                          std::string_view body) {
    std::string bytes(status_line);
    bytes += "\r\n";
    for (const auto& [name, value] : headers) bytes += name + ": " + value + "\r\n";
    bytes += "\r\n";
    bytes += body;
    return bytes;
}

// ---- ByteStream --------------------------------------------------------------------------

std::string ByteStream::receive_some() {
    if (!pending_.empty()) return std::exchange(pending_, {});
    return read_more();
}

std::optional<HttpMessage> ByteStream::read_message(MessageKind kind) {
    return read_http_message(
        pending_, [this] { return read_more(); }, kind);
}

std::optional<HttpMessage> ByteStream::exchange(std::string_view request, MessageKind kind) {
    if (!send(request)) return std::nullopt;
    return read_message(kind);
}

std::string ByteStream::read_to_end() {
    std::string all = std::exchange(pending_, {});
    for (std::string chunk = read_more(); !chunk.empty(); chunk = read_more()) all += chunk;
    return all;
}

// ---- TestSocket --------------------------------------------------------------------------

TestSocket::TestSocket(SocketHandle fd, std::chrono::milliseconds timeout) : fd_(fd) {
    if (fd_ == no_socket) return;
    sockets::set_timeouts(fd_, timeout);
    sockets::set_no_delay(fd_);
}

TestSocket::TestSocket(TestSocket&& other) noexcept
    : ByteStream(std::move(other)), fd_(std::exchange(other.fd_, no_socket)), eof_(other.eof_) {}

TestSocket& TestSocket::operator=(TestSocket&& other) noexcept {
    if (this != &other) {
        close();
        ByteStream::operator=(std::move(other));
        fd_ = std::exchange(other.fd_, no_socket);
        eof_ = other.eof_;
    }
    return *this;
}

TestSocket::~TestSocket() { close(); }

TestSocket TestSocket::connect(std::uint16_t port, const std::string& host,
                               std::chrono::milliseconds timeout) {
    sockaddr_storage storage{};
    sockets::Length length = 0;
    if (!sockets::make_address(host, port, storage, length)) return TestSocket();
    SocketHandle fd = sockets::open_tcp(storage.ss_family);
    if (fd == no_socket) return TestSocket();
    // The timeouts are set before connecting so that the connect is bounded too.
    TestSocket socket(fd, timeout);
    if (!sockets::connect(fd, storage, length)) return TestSocket();
    return socket;
}

std::string TestSocket::local_address() const { return sockets::local_address_text(fd_); }

bool TestSocket::send(std::string_view bytes) {
    if (fd_ == no_socket) return false;
    while (!bytes.empty()) {
        long written = sockets::send(fd_, bytes.data(), bytes.size());
        if (written < 0 && sockets::interrupted()) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::string TestSocket::read_more() {
    if (eof_ || fd_ == no_socket) return {};
    char chunk[64 * 1024];
    for (;;) {
        long got = sockets::receive(fd_, chunk, sizeof chunk);
        if (got > 0) return std::string(chunk, static_cast<std::size_t>(got));
        if (got < 0 && sockets::interrupted()) continue;
        eof_ = true;  // end of stream, reset or timeout: nothing more will come
        return {};
    }
}

bool TestSocket::peer_closed() {
    if (!pending_.empty()) return false;
    if (fd_ == no_socket) return true;
    char byte;
    for (;;) {
        long got = sockets::receive(fd_, &byte, 1);
        if (got == 0) return true;
        if (got > 0) {
            pending_.push_back(byte);
            return false;
        }
        if (sockets::interrupted()) continue;
        return sockets::reset_by_peer();
    }
}

void TestSocket::shutdown_send() {
    if (fd_ != no_socket) sockets::shutdown_send(fd_);
}

void TestSocket::reset() {
    if (fd_ == no_socket) return;
    sockets::set_linger_zero(fd_);
    close();
}

void TestSocket::close() {
    if (fd_ != no_socket) {
        sockets::close(fd_);
        fd_ = no_socket;
    }
}

}  // namespace nimbrel::testing
