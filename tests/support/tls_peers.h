#pragma once
// Real TLS peers on loopback for the HTTPS interception tests and the HTTPS benchmark:
// a throwaway certificate authority, a TLS upstream server that answers HTTP/1.1, and a
// blocking client that talks to the proxy (CONNECT, then TLS inside the tunnel).
// Everything here is plain OpenSSL and POSIX sockets, independent of the code under test,
// and every wait is bounded by a socket timeout so that no test can hang.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace nimbrel::testing {

/// A certificate and its private key, both PEM.
struct PemIdentity {
    std::string cert_pem;
    std::string key_pem;
};

/// Whether an issued certificate is inside its validity window.
enum class Validity { Current, Expired };

/// A throwaway root certificate authority (ECDSA P-256) that signs upstream certificates.
class TestAuthority {
public:
    explicit TestAuthority(std::string common_name = "Nimbrel Test Upstream Root");
    ~TestAuthority();
    TestAuthority(TestAuthority&&) noexcept;
    TestAuthority& operator=(TestAuthority&&) noexcept;

    /// The root certificate, PEM.
    const std::string& cert_pem() const;

    /// A server certificate for `names` (DNS names or IP literals, as subjectAltName entries).
    PemIdentity issue(const std::vector<std::string>& names, Validity validity = Validity::Current) const;

    /// A self-signed server certificate for `names` that chains to no authority.
    static PemIdentity self_signed(const std::vector<std::string>& names);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// One header as seen on the wire (name case preserved).
using WireHeader = std::pair<std::string, std::string>;

/// An HTTP/1.x message head plus its whole body, as read by the test peers.
struct HttpMessage {
    std::string start_line;  ///< request line or status line
    std::string method;      ///< requests only
    std::string target;      ///< requests only
    std::string version;     ///< "HTTP/1.1"
    int status = 0;          ///< responses only
    std::vector<WireHeader> headers;
    std::string body;

    /// The first value of `name` (ASCII case-insensitive), or nullopt.
    std::optional<std::string> header(std::string_view name) const;
    /// How many headers are named `name` (ASCII case-insensitive).
    std::size_t header_count(std::string_view name) const;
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
/// nullopt when the stream ended or broke before the message was complete.
std::optional<HttpMessage> read_http_message(std::string& buffer, const ByteSource& more, MessageKind kind);

/// What the upstream does with each accepted connection.
enum class UpstreamBehaviour {
    Respond,               ///< complete the handshake and answer requests on the connection
    CloseDuringHandshake,  ///< read the client's first flight, then close the TCP connection
    CloseWithoutReply,     ///< complete the handshake, read one request, close without answering
    NeverReply,            ///< complete the handshake, read one request, then wait for the client to close
};

/// A reply for the upstream to send.
struct CannedReply {
    int status = 200;
    std::vector<WireHeader> headers;  ///< sent as given; Content-Length is added when absent
    std::string body;
};

/// A TLS server on loopback that answers HTTP/1.1 requests; one thread per connection from
/// a fixed pool, so accepted connections need no thread start-up.
class TlsUpstream {
public:
    struct Options {
        PemIdentity identity;
        UpstreamBehaviour behaviour = UpstreamBehaviour::Respond;
        std::size_t threads = 8;
        bool ipv6 = false;  ///< listen on ::1 instead of 127.0.0.1
        /// Also listen on ::1 with the same port, so that "localhost" answers whichever
        /// address the resolver gives first (best effort: skipped when the port is taken).
        bool both_loopbacks = false;
        bool record_requests = true;
        /// Makes the reply; the default answers 200 text/plain "upstream saw METHOD TARGET".
        std::function<CannedReply(const HttpMessage&)> respond;
    };

    explicit TlsUpstream(Options options);
    ~TlsUpstream();
    TlsUpstream(const TlsUpstream&) = delete;
    TlsUpstream& operator=(const TlsUpstream&) = delete;

    std::uint16_t port() const { return port_; }
    /// Every request received so far, in arrival order.
    std::vector<HttpMessage> received() const;
    /// Connections accepted so far (TCP level).
    std::size_t connections() const { return connections_.load(); }
    /// The server name (SNI) of each completed handshake, "" when none was sent.
    std::vector<std::string> server_names() const;
    /// Completed server handshakes so far.
    std::size_t handshakes() const { return handshakes_.load(); }
    /// Connections that ended (closed by either side) so far.
    std::size_t ended() const { return ended_.load(); }

private:
    void serve_loop(int listen_fd);
    void serve_connection(int fd);

    Options options_;
    void* ssl_ctx_ = nullptr;  // SSL_CTX*
    std::vector<int> listen_fds_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> connections_{0};
    std::atomic<std::size_t> handshakes_{0};
    std::atomic<std::size_t> ended_{0};
    mutable std::mutex mutex_;
    std::vector<HttpMessage> received_;
    std::vector<std::string> server_names_;
    std::vector<int> open_fds_;  // connections being served, cut at destruction
    std::vector<std::thread> threads_;
};

/// A blocking TCP connection with a receive and send timeout.
class TcpConnection {
public:
    TcpConnection() = default;
    /// Connects to host:port (an IPv4 or IPv6 literal). Check connected().
    TcpConnection(const std::string& host, std::uint16_t port,
                  std::chrono::milliseconds timeout = std::chrono::seconds(15));
    ~TcpConnection();
    TcpConnection(TcpConnection&& other) noexcept;
    TcpConnection& operator=(TcpConnection&& other) noexcept;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool send_all(std::string_view bytes);
    /// Up to one read's worth of bytes; empty at end of stream, on error or on timeout.
    std::string receive_some();
    /// Everything until the peer closes (or the timeout strikes).
    std::string receive_until_close();
    void shutdown_write();
    void close();

private:
    int fd_ = -1;
};

/// Client settings that many connections share, as a real client keeps them: the trusted
/// roots parsed once. Thread-safe once made.
class TlsClientContext {
public:
    /// `trusted_pem`: roots to trust (empty: trust nothing); `verify` off accepts any peer.
    explicit TlsClientContext(const std::string& trusted_pem, bool verify = true);
    ~TlsClientContext();
    TlsClientContext(const TlsClientContext&) = delete;
    TlsClientContext& operator=(const TlsClientContext&) = delete;
    void* native() const { return ctx_; }  // SSL_CTX*
    bool verify() const { return verify_; }

private:
    void* ctx_ = nullptr;
    bool verify_ = true;
};

/// The TLS client side over a TcpConnection, driven through memory buffers so that the
/// caller decides when the first flight goes out (for example in one write with a
/// CONNECT head).
class TlsClient {
public:
    struct Options {
        std::string trusted_pem;  ///< roots to trust; empty: trust nothing
        std::string server_name;  ///< SNI (DNS names only) and the name checked in the certificate
        bool verify = true;
    };

    TlsClient(TcpConnection& connection, Options options);
    /// With shared settings; `server_name` as in Options.
    TlsClient(TcpConnection& connection, std::shared_ptr<const TlsClientContext> context,
              std::string server_name);
    ~TlsClient();
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    /// Starts the handshake and returns the first flight (the ClientHello) without sending it.
    std::string first_flight();
    /// Completes the handshake; `first_flight_sent` says whether the caller already sent the
    /// first flight; `received` holds bytes of the server already read from the connection.
    bool handshake(bool first_flight_sent = false, std::string received = {});
    /// The handshake failure or I/O failure text.
    const std::string& error() const { return error_; }

    bool write(std::string_view plaintext);
    /// Decrypted bytes; empty at the end of the stream or on error.
    std::string read_some();
    /// Reads one response.
    std::optional<HttpMessage> read_response(bool head_request = false);
    /// Writes `request` and reads its response.
    std::optional<HttpMessage> exchange(std::string_view request, bool head_request = false);

    /// The subjectAltName entries (DNS names and IP texts) of the server's certificate.
    std::vector<std::string> peer_names() const;
    /// The issuer's common name of the server's certificate.
    std::string peer_issuer_common_name() const;

private:
    bool flush();
    bool pump_in();
    void start(const std::string& server_name);

    TcpConnection& connection_;
    std::shared_ptr<const TlsClientContext> context_;
    void* ssl_ = nullptr;  // SSL*
    void* in_ = nullptr;   // BIO* (network -> TLS)
    void* out_ = nullptr;  // BIO* (TLS -> network)
    std::string plaintext_buffer_;
    std::string error_;
};

/// A client conversation with the proxy: CONNECT, the reply, then TLS inside the tunnel.
class ProxyTunnelClient {
public:
    /// Connects to the proxy on 127.0.0.1:`proxy_port`.
    explicit ProxyTunnelClient(std::uint16_t proxy_port);

    TcpConnection& connection() { return connection_; }

    /// Sends "CONNECT `authority` HTTP/1.1" (plus `trailing` bytes in the same write) and
    /// reads the reply head and its body.
    std::optional<HttpMessage> send_connect(std::string_view authority, std::string_view trailing = {});

    /// CONNECT, then a TLS handshake inside the tunnel trusting `trusted_pem` and checking
    /// `server_name`; with `hello_with_connect` the ClientHello goes out in the same write
    /// as the CONNECT head. Returns false with error() set when either step fails.
    bool open(std::string_view authority, const std::string& trusted_pem, const std::string& server_name,
              bool hello_with_connect = false);
    bool open(std::string_view authority, std::shared_ptr<const TlsClientContext> context,
              const std::string& server_name, bool hello_with_connect = false);

    /// After a 200 from send_connect(): the TLS handshake inside the tunnel.
    bool start_tls(const std::string& trusted_pem, const std::string& server_name);
    bool start_tls(std::shared_ptr<const TlsClientContext> context, const std::string& server_name);

    /// The TLS session after open() or start_tls().
    TlsClient& tls() { return *tls_; }
    const std::optional<HttpMessage>& connect_reply() const { return connect_reply_; }
    const std::string& error() const { return error_; }

private:
    TcpConnection connection_;
    std::string leftover_;
    std::optional<HttpMessage> connect_reply_;
    std::unique_ptr<TlsClient> tls_;
    std::string error_;
};

/// Reads the whole of a file; empty when it cannot be read.
std::string read_file_text(const std::string& path);

}  // namespace nimbrel::testing
