#pragma once
// The one HTTP/1.1 reader of the test peers, and a blocking loopback socket whose every read
// is bounded by a receive timeout so that no test can hang on a peer that never answers.
// Independent of the engine's parser: the tests check the engine against it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel::testing {

/// One header as seen on the wire (name case preserved, value trimmed).
using WireHeader = std::pair<std::string, std::string>;

/// An HTTP/1.x message head plus its whole body, as read by the test peers.
struct HttpMessage {
    std::string start_line;  ///< request line or status line
    std::string method;      ///< requests only
    std::string target;      ///< requests only
    std::string version;     ///< "HTTP/1.1"
    int status = 0;          ///< responses only (0 when unreadable)
    /// Header lines as received, in order.
    std::vector<WireHeader> headers;
    /// The body with any chunked coding removed.
    std::string body;
    /// True when the body came chunked.
    bool chunked = false;

    /// The first value of `name` (ASCII case-insensitive), or nullopt.
    std::optional<std::string> header(std::string_view name) const;
    /// How many headers are named `name` (ASCII case-insensitive).
    std::size_t header_count(std::string_view name) const;
    /// Every header name as received, in order.
    std::vector<std::string> header_names() const;
};

/// A function that hands over the next bytes of a stream: empty on end of stream.
using ByteSource = std::function<std::string()>;

/// Which kind of message is read, for the framing rules.
enum class MessageKind {
    Request,
    Response,
    ResponseToHead,     ///< no body whatever the headers say
    ResponseToConnect,  ///< a 2xx has no body
};

/// Reads one HTTP/1.x message from `buffer` plus `more`. Leftover bytes stay in `buffer`.
/// A response without length is read to the end of the stream. nullopt when the stream
/// ended or broke before the message was complete, or the message is malformed.
std::optional<HttpMessage> read_http_message(std::string& buffer, const ByteSource& more, MessageKind kind);

/// A request head and body as a client writes it (Content-Length when there is a body, and
/// for POST and PUT).
std::string http_request(const std::string& method, const std::string& target, const std::string& host,
                         const std::string& body = {}, const std::string& extra_headers = {},
                         const std::string& version = "HTTP/1.1");

/// Raw bytes of a response with the given status line text, headers (as written) and body.
std::string make_response(std::string_view status_line, const std::vector<WireHeader>& headers,
                          std::string_view body);

/// A byte stream the test peers talk HTTP over: a plain socket or TLS inside one. Bytes read
/// past a message stay for the next read.
class ByteStream {
public:
    virtual ~ByteStream() = default;

    /// Writes all bytes; false on error.
    virtual bool send(std::string_view bytes) = 0;
    /// Bytes already read but not yet taken, else up to one read's worth; empty at the end of
    /// the stream, on error or on timeout.
    std::string receive_some();
    /// Reads one message (see read_http_message). nullopt on timeout/error/EOF.
    std::optional<HttpMessage> read_message(MessageKind kind);
    /// Writes `request` and reads its response.
    std::optional<HttpMessage> exchange(std::string_view request, MessageKind kind = MessageKind::Response);
    /// Reads until the peer closes (or the timeout). Returns what came.
    std::string read_to_end();

protected:
    ByteStream() = default;
    ByteStream(ByteStream&&) noexcept = default;
    ByteStream& operator=(ByteStream&&) noexcept = default;

    /// Up to one read's worth from the stream itself; empty at the end, on error or timeout.
    virtual std::string read_more() = 0;

    std::string pending_;
};

/// One connected TCP socket with bounded blocking reads and writes.
/// A socket of the system: a descriptor on POSIX, a SOCKET on Windows.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle no_socket = -1;

class TestSocket : public ByteStream {
public:
    static constexpr std::chrono::milliseconds default_timeout = std::chrono::seconds(15);

    TestSocket() = default;
    explicit TestSocket(SocketHandle fd, std::chrono::milliseconds timeout = default_timeout);
    TestSocket(TestSocket&& other) noexcept;
    TestSocket& operator=(TestSocket&& other) noexcept;
    ~TestSocket() override;

    /// Connects to 127.0.0.1 (or `host`, an IP literal) on `port`; invalid socket on failure.
    static TestSocket connect(std::uint16_t port, const std::string& host = "127.0.0.1",
                              std::chrono::milliseconds timeout = default_timeout);

    bool valid() const { return fd_ != no_socket; }
    SocketHandle fd() const { return fd_; }
    /// "address:port" of this end of the connection.
    std::string local_address() const;

    bool send(std::string_view bytes) override;
    /// True when the peer has closed (EOF or reset) within the timeout, with nothing more sent.
    bool peer_closed();
    /// Half-closes the sending side.
    void shutdown_send();
    /// Closes with an RST (SO_LINGER 0).
    void reset();
    void close();

protected:
    std::string read_more() override;

private:
    SocketHandle fd_ = no_socket;
    bool eof_ = false;
};

}  // namespace nimbrel::testing
