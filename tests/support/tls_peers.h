#pragma once
// Real TLS peers on loopback for the HTTPS interception tests and the HTTPS benchmark:
// a throwaway certificate authority, a TLS upstream server that answers HTTP/1.1, and a
// blocking client that talks to the proxy (CONNECT, then TLS inside the tunnel).
// Everything here is plain OpenSSL over the plain peers' socket and HTTP reader, independent
// of the code under test, and every wait is bounded by a socket timeout so that no test can hang.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/http_client.h"
#include "support/upstream_server.h"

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

/// A TLS server on loopback that answers HTTP/1.1 requests: the plain upstream with TLS
/// inside each connection, its threads started up front so that accepted connections need
/// no thread start-up.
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

    std::uint16_t port() const { return server_->port(); }
    /// Every request received so far, in arrival order.
    std::vector<HttpMessage> received() const { return server_->requests(); }
    /// Connections accepted so far (TCP level).
    std::size_t connections() const { return server_->connections(); }
    /// The server name (SNI) of each completed handshake, "" when none was sent.
    std::vector<std::string> server_names() const;
    /// Completed server handshakes so far.
    std::size_t handshakes() const { return handshakes_.load(); }
    /// Connections that ended (closed by either side) so far.
    std::size_t ended() const { return server_->ended(); }

private:
    void serve_connection(TestSocket& socket, UpstreamServer& server);

    Options options_;
    void* ssl_ctx_ = nullptr;  // SSL_CTX*
    std::atomic<std::size_t> handshakes_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> server_names_;
    std::unique_ptr<UpstreamServer> server_;  // last: its threads stop before the rest goes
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

/// TLS over a TestSocket, either side, driven through memory buffers so that the caller
/// decides when the first flight goes out (for example in one write with a CONNECT head).
class TlsStream : public ByteStream {
public:
    /// Takes `ssl` (an SSL* already set to its side) to run over `connection`.
    TlsStream(TestSocket& connection, void* ssl);
    ~TlsStream() override;
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    /// Starts the handshake and returns the first flight (a client's ClientHello) without
    /// sending it.
    std::string first_flight();
    /// Completes the handshake; `first_flight_sent` says whether the caller already sent the
    /// first flight.
    bool handshake(bool first_flight_sent = false);
    /// The handshake failure or I/O failure text.
    const std::string& error() const { return error_; }

    /// Encrypts and sends `plaintext`.
    bool send(std::string_view plaintext) override;
    /// Sends close_notify.
    void close_notify();

    /// The server name (SNI) the client sent, "" when none.
    std::string server_name() const;
    /// The subjectAltName entries (DNS names and IP texts) of the peer's certificate.
    std::vector<std::string> peer_names() const;
    /// The issuer's common name of the peer's certificate.
    std::string peer_issuer_common_name() const;

protected:
    /// Decrypted bytes; empty at the end of the stream or on error.
    std::string read_more() override;

private:
    bool flush();
    bool pump_in();

    TestSocket& connection_;
    void* ssl_ = nullptr;  // SSL*
    void* in_ = nullptr;   // BIO* (network -> TLS)
    void* out_ = nullptr;  // BIO* (TLS -> network)
    std::string error_;
};

/// The client side of TLS over a TestSocket.
class TlsClient : public TlsStream {
public:
    struct Options {
        std::string trusted_pem;  ///< roots to trust; empty: trust nothing
        std::string server_name;  ///< SNI (DNS names only) and the name checked in the certificate
        bool verify = true;
    };

    TlsClient(TestSocket& connection, Options options);
    /// With shared settings; `server_name` as in Options.
    TlsClient(TestSocket& connection, std::shared_ptr<const TlsClientContext> context,
              const std::string& server_name);

private:
    std::shared_ptr<const TlsClientContext> context_;
};

/// A client conversation with the proxy: CONNECT, the reply, then TLS inside the tunnel.
class ProxyTunnelClient {
public:
    /// Connects to the proxy on 127.0.0.1:`proxy_port`.
    explicit ProxyTunnelClient(std::uint16_t proxy_port);

    TestSocket& connection() { return connection_; }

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
    TestSocket connection_;
    std::optional<HttpMessage> connect_reply_;
    std::unique_ptr<TlsClient> tls_;
    std::string error_;
};

/// Reads the whole of a file; empty when it cannot be read.
std::string read_file_text(const std::string& path);

}  // namespace nimbrel::testing
