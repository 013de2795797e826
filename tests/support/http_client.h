#pragma once
// Blocking loopback sockets for tests: every read is bounded by a receive timeout so that
// no test can hang on a peer that never answers.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel::testing {

/// An HTTP message as read off the wire by the test peers (independent of the engine's parser).
struct WireMessage {
    std::string start_line;
    /// Header lines as received: name and value (value trimmed), in order.
    std::vector<std::pair<std::string, std::string>> headers;
    /// The body with any chunked coding removed.
    std::string body;
    /// True when the body came chunked.
    bool chunked = false;

    /// The status code of a response start line (0 when unreadable).
    int status() const;
    /// The first value of `name` (any ASCII case), if any.
    std::optional<std::string> header(std::string_view name) const;
    /// Every header name as received, in order.
    std::vector<std::string> header_names() const;
};

/// One connected TCP socket with bounded blocking reads.
class TestSocket {
public:
    TestSocket() = default;
    explicit TestSocket(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    TestSocket(TestSocket&& other) noexcept;
    TestSocket& operator=(TestSocket&& other) noexcept;
    ~TestSocket();

    /// Connects to 127.0.0.1 (or `host`, an IP literal) on `port`; invalid socket on failure.
    static TestSocket connect(std::uint16_t port, const std::string& host = "127.0.0.1",
                              std::chrono::milliseconds timeout = std::chrono::seconds(10));

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    /// Writes all bytes; false on error.
    bool send(std::string_view bytes);
    /// Reads one message head and body. `response_to_head`: the body is not read. For a
    /// response without length it reads to the end of the stream. nullopt on timeout/error/EOF.
    std::optional<WireMessage> read_message(bool is_response, bool response_to_head = false);
    /// Reads until the peer closes (or the timeout). Returns what came.
    std::string read_to_end();
    /// True when the peer has closed (EOF or reset) within the timeout, with nothing more sent.
    bool peer_closed();
    /// Half-closes the sending side.
    void shutdown_send();
    /// Closes with an RST (SO_LINGER 0).
    void reset();
    void close();

private:
    bool fill();
    std::optional<std::string> read_line();
    std::optional<std::string> read_exact(std::size_t size);

    int fd_ = -1;
    std::string pending_;
    bool eof_ = false;
};

}  // namespace nimbrel::testing
