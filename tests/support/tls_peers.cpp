#include "tls_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace nimbrel::testing {

namespace {

constexpr int io_timeout_seconds = 15;

[[noreturn]] void fail(const std::string& what) {
    unsigned long code = ERR_get_error();
    char text[256] = "";
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    throw std::runtime_error("test TLS peer: " + what + (code ? std::string(": ") + text : std::string()));
}

std::string openssl_error_text() {
    std::string text;
    while (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) text += "; ";
        text += buffer;
    }
    return text;
}

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

EVP_PKEY* make_p256_key() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (key == nullptr) fail("key generation");
    return key;
}

std::string key_pem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)) fail("key PEM");
    return bio_text(bio.get());
}

std::string cert_pem_of(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!PEM_write_bio_X509(bio.get(), cert)) fail("certificate PEM");
    return bio_text(bio.get());
}

void add_extension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
    if (extension == nullptr) fail("extension");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

void add_subject_alt_names(X509* cert, const std::vector<std::string>& names) {
    GENERAL_NAMES* list = sk_GENERAL_NAME_new_null();
    for (const auto& name : names) {
        GENERAL_NAME* entry = GENERAL_NAME_new();
        unsigned char address[16];
        if (inet_pton(AF_INET, name.c_str(), address) == 1 ||
            inet_pton(AF_INET6, name.c_str(), address) == 1) {
            int size = name.find(':') == std::string::npos ? 4 : 16;
            ASN1_OCTET_STRING* ip = ASN1_OCTET_STRING_new();
            ASN1_OCTET_STRING_set(ip, address, size);
            GENERAL_NAME_set0_value(entry, GEN_IPADD, ip);
        } else {
            ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
            ASN1_STRING_set(dns, name.data(), static_cast<int>(name.size()));
            GENERAL_NAME_set0_value(entry, GEN_DNS, dns);
        }
        sk_GENERAL_NAME_push(list, entry);
    }
    X509_add1_ext_i2d(cert, NID_subject_alt_name, list, 0, X509V3_ADD_DEFAULT);
    GENERAL_NAMES_free(list);
}

// Issues a certificate for `subject_key`, signed by `issuer` (nullptr: self-signed).
X509* make_certificate(EVP_PKEY* subject_key, X509* issuer, EVP_PKEY* issuer_key,
                       const std::string& common_name, bool authority, const std::vector<std::string>& names,
                       Validity validity) {
    X509* cert = X509_new();
    X509_set_version(cert, X509_VERSION_3);
    BIGNUM* serial = BN_new();
    BN_rand(serial, 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert));
    BN_free(serial);
    constexpr long day = 24 * 3600;
    if (validity == Validity::Current) {
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 30 * day);
    } else {
        X509_gmtime_adj(X509_getm_notBefore(cert), -10 * day);
        X509_gmtime_adj(X509_getm_notAfter(cert), -1 * day);
    }
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
    X509_set_subject_name(cert, name);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509_NAME_free(name);
    X509_set_pubkey(cert, subject_key);

    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    if (authority) {
        add_extension(cert, &ctx, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(cert, &ctx, NID_subject_key_identifier, "hash");
    } else {
        add_extension(cert, &ctx, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert, &ctx, NID_key_usage, "critical,digitalSignature");
        add_extension(cert, &ctx, NID_ext_key_usage, "serverAuth");
        if (issuer != nullptr) add_extension(cert, &ctx, NID_authority_key_identifier, "keyid");
        add_subject_alt_names(cert, names);
    }
    if (!X509_sign(cert, issuer_key ? issuer_key : subject_key, EVP_sha256())) fail("signing");
    return cert;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return std::string(text);
}

void set_timeouts(int fd) {
    timeval tv{};
    tv.tv_sec = io_timeout_seconds;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool send_fd(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::string reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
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
std::optional<std::size_t> fill_until(std::string& buffer, const ByteSource& more, std::string_view marker,
                                      std::size_t limit = 1 << 20) {
    std::size_t searched = 0;
    for (;;) {
        std::size_t at = buffer.find(marker, searched);
        if (at != std::string::npos) return at;
        if (buffer.size() > limit) return std::nullopt;
        searched = buffer.size() >= marker.size() ? buffer.size() - marker.size() + 1 : 0;
        std::string chunk = more();
        if (chunk.empty()) return std::nullopt;
        buffer += chunk;
    }
}

bool read_chunked(std::string& buffer, const ByteSource& more, std::string& body) {
    for (;;) {
        auto line_end = fill_until(buffer, more, "\r\n");
        if (!line_end) return false;
        std::string size_text = buffer.substr(0, *line_end);
        buffer.erase(0, *line_end + 2);
        std::size_t size = std::stoul(size_text.substr(0, size_text.find(';')), nullptr, 16);
        if (size == 0) {
            // Trailer section up to the empty line.
            for (;;) {
                auto end = fill_until(buffer, more, "\r\n");
                if (!end) return false;
                bool empty = *end == 0;
                buffer.erase(0, *end + 2);
                if (empty) return true;
            }
        }
        if (!fill_to(buffer, more, size + 2)) return false;
        body.append(buffer, 0, size);
        buffer.erase(0, size + 2);
    }
}

// A listening socket on 127.0.0.1 or ::1; -1 on failure.
int listen_loopback(bool ipv6, std::uint16_t port) {
    int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int bound = -1;
    if (ipv6) {
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons(port);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (bound != 0 || ::listen(fd, 1024) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t local_port(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

}  // namespace

// ---- HttpMessage -------------------------------------------------------------------------

std::optional<std::string> HttpMessage::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (ascii_iequals(key, name)) return value;
    }
    return std::nullopt;
}

std::size_t HttpMessage::header_count(std::string_view name) const {
    return static_cast<std::size_t>(std::count_if(
        headers.begin(), headers.end(), [&](const WireHeader& h) { return ascii_iequals(h.first, name); }));
}

std::optional<HttpMessage> read_http_message(std::string& buffer, const ByteSource& more, MessageKind kind) {
    auto head_end = fill_until(buffer, more, "\r\n\r\n", 256 * 1024);
    if (!head_end) return std::nullopt;
    std::string head = buffer.substr(0, *head_end);
    buffer.erase(0, *head_end + 4);

    HttpMessage message;
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    message.start_line = line;
    bool response = kind != MessageKind::Request;
    {
        std::istringstream parts(line);
        if (response) {
            parts >> message.version >> message.status;
        } else {
            parts >> message.method >> message.target >> message.version;
        }
    }
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        message.headers.emplace_back(line.substr(0, colon), trim(std::string_view(line).substr(colon + 1)));
    }

    bool no_body = false;
    if (response) {
        int status = message.status;
        no_body = kind == MessageKind::ResponseToHead || (status >= 100 && status < 200) || status == 204 ||
                  status == 304 || (kind == MessageKind::ResponseToConnect && status >= 200 && status < 300);
    }
    if (no_body) return message;

    auto encoding = message.header("transfer-encoding");
    if (encoding && encoding->find("chunked") != std::string::npos) {
        if (!read_chunked(buffer, more, message.body)) return std::nullopt;
        return message;
    }
    if (auto length = message.header("content-length")) {
        std::size_t size = std::stoul(*length);
        if (!fill_to(buffer, more, size)) return std::nullopt;
        message.body = buffer.substr(0, size);
        buffer.erase(0, size);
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

// ---- TestAuthority -----------------------------------------------------------------------

struct TestAuthority::Impl {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    std::string pem;
    ~Impl() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

TestAuthority::TestAuthority(std::string common_name) : impl_(std::make_unique<Impl>()) {
    impl_->key = make_p256_key();
    impl_->cert = make_certificate(impl_->key, nullptr, nullptr, common_name, true, {}, Validity::Current);
    impl_->pem = cert_pem_of(impl_->cert);
}

TestAuthority::~TestAuthority() = default;
TestAuthority::TestAuthority(TestAuthority&&) noexcept = default;
TestAuthority& TestAuthority::operator=(TestAuthority&&) noexcept = default;

const std::string& TestAuthority::cert_pem() const { return impl_->pem; }

PemIdentity TestAuthority::issue(const std::vector<std::string>& names, Validity validity) const {
    EVP_PKEY* key = make_p256_key();
    X509* cert = make_certificate(key, impl_->cert, impl_->key, names.empty() ? "leaf" : names.front(), false,
                                  names, validity);
    PemIdentity identity{cert_pem_of(cert), key_pem(key)};
    X509_free(cert);
    EVP_PKEY_free(key);
    return identity;
}

PemIdentity TestAuthority::self_signed(const std::vector<std::string>& names) {
    EVP_PKEY* key = make_p256_key();
    X509* cert = make_certificate(key, nullptr, nullptr, names.empty() ? "self" : names.front(), false, names,
                                  Validity::Current);
    PemIdentity identity{cert_pem_of(cert), key_pem(key)};
    X509_free(cert);
    EVP_PKEY_free(key);
    return identity;
}

// ---- TlsUpstream -------------------------------------------------------------------------

TlsUpstream::TlsUpstream(Options options) : options_(std::move(options)) {
    // OpenSSL writes to the socket with write(): a peer that is already gone must end the
    // connection, not the test process.
    ::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr) fail("server context");
    ssl_ctx_ = ctx;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    {
        BioPtr bio(BIO_new_mem_buf(options_.identity.cert_pem.data(),
                                   static_cast<int>(options_.identity.cert_pem.size())));
        X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
        if (cert == nullptr || SSL_CTX_use_certificate(ctx, cert) != 1) fail("server certificate");
        X509_free(cert);
    }
    {
        BioPtr bio(BIO_new_mem_buf(options_.identity.key_pem.data(),
                                   static_cast<int>(options_.identity.key_pem.size())));
        EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
        if (key == nullptr || SSL_CTX_use_PrivateKey(ctx, key) != 1) fail("server key");
        EVP_PKEY_free(key);
    }

    int first = listen_loopback(options_.ipv6, 0);
    if (first < 0) throw std::runtime_error("test TLS peer: bind/listen");
    listen_fds_.push_back(first);
    port_ = local_port(first);
    if (options_.both_loopbacks && !options_.ipv6) {
        if (int second = listen_loopback(true, port_); second >= 0) listen_fds_.push_back(second);
    }
    std::size_t threads = std::max<std::size_t>(listen_fds_.size(), options_.threads);
    for (std::size_t i = 0; i < threads; ++i) {
        int fd = listen_fds_[i % listen_fds_.size()];
        threads_.emplace_back([this, fd] {
            pthread_setname_np(pthread_self(), "tls-upstream");
            serve_loop(fd);
        });
    }
}

TlsUpstream::~TlsUpstream() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Wakes every thread blocked in accept().
    for (int fd : listen_fds_) ::shutdown(fd, SHUT_RDWR);
    {
        std::lock_guard lock(mutex_);
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& thread : threads_) thread.join();
    for (int fd : listen_fds_) ::close(fd);
    SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::vector<HttpMessage> TlsUpstream::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<std::string> TlsUpstream::server_names() const {
    std::lock_guard lock(mutex_);
    return server_names_;
}

void TlsUpstream::serve_loop(int listen_fd) {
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
        set_timeouts(fd);
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                ::close(fd);
                return;
            }
            open_fds_.push_back(fd);
        }
        serve_connection(fd);
        {
            std::lock_guard lock(mutex_);
            open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
        }
        ::close(fd);
        ++ended_;
    }
}

void TlsUpstream::serve_connection(int fd) {
    if (options_.behaviour == UpstreamBehaviour::CloseDuringHandshake) {
        char hello[4096];
        (void)::recv(fd, hello, sizeof hello, 0);
        return;
    }
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
        ERR_clear_error();
        SSL_free(ssl);
        return;
    }
    {
        const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        std::lock_guard lock(mutex_);
        server_names_.emplace_back(name ? name : "");
    }
    ++handshakes_;
    std::string buffer;
    ByteSource more = [ssl]() -> std::string {
        char data[16384];
        int got = SSL_read(ssl, data, sizeof data);
        if (got <= 0) return {};
        return std::string(data, static_cast<std::size_t>(got));
    };
    while (!stopping_) {
        auto request = read_http_message(buffer, more, MessageKind::Request);
        if (!request) break;
        if (options_.behaviour == UpstreamBehaviour::CloseWithoutReply) break;
        if (options_.behaviour == UpstreamBehaviour::NeverReply) {
            if (options_.record_requests) {
                std::lock_guard lock(mutex_);
                received_.push_back(std::move(*request));
            }
            while (!stopping_ && !more().empty()) {
            }
            break;
        }
        CannedReply reply;
        if (options_.respond) {
            reply = options_.respond(*request);
        } else {
            reply.headers = {{"Content-Type", "text/plain"}};
            reply.body = "upstream saw " + request->method + " " + request->target;
        }
        bool close_after = false;
        if (auto connection = request->header("connection");
            connection && ascii_iequals(*connection, "close")) {
            close_after = true;
        }
        if (options_.record_requests) {
            std::lock_guard lock(mutex_);
            received_.push_back(std::move(*request));
        }
        std::string out =
            "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) + "\r\n";
        bool has_length = false;
        for (const auto& [name, value] : reply.headers) {
            if (ascii_iequals(name, "content-length") || ascii_iequals(name, "transfer-encoding"))
                has_length = true;
            out += name + ": " + value + "\r\n";
        }
        if (!has_length) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        out += "\r\n";
        out += reply.body;
        if (SSL_write(ssl, out.data(), static_cast<int>(out.size())) <= 0) break;
        if (close_after) break;
    }
    SSL_shutdown(ssl);
    ERR_clear_error();
    SSL_free(ssl);
}

// ---- TcpConnection -----------------------------------------------------------------------

TcpConnection::TcpConnection(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
    sockaddr_storage storage{};
    socklen_t size = 0;
    int family = AF_INET;
    if (host.find(':') != std::string::npos) {
        family = AF_INET6;
        auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
        address->sin6_family = AF_INET6;
        address->sin6_port = htons(port);
        if (inet_pton(AF_INET6, host.c_str(), &address->sin6_addr) != 1) return;
        size = sizeof(sockaddr_in6);
    } else {
        auto* address = reinterpret_cast<sockaddr_in*>(&storage);
        address->sin_family = AF_INET;
        address->sin_port = htons(port);
        if (inet_pton(AF_INET, host.c_str(), &address->sin_addr) != 1) return;
        size = sizeof(sockaddr_in);
    }
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    timeval tv{};
    tv.tv_sec = static_cast<long>(timeout.count() / 1000);
    tv.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

TcpConnection::~TcpConnection() { close(); }

TcpConnection::TcpConnection(TcpConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool TcpConnection::send_all(std::string_view bytes) { return fd_ >= 0 && send_fd(fd_, bytes); }

std::string TcpConnection::receive_some() {
    if (fd_ < 0) return {};
    char data[16384];
    for (;;) {
        ssize_t got = ::recv(fd_, data, sizeof data, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return {};
        return std::string(data, static_cast<std::size_t>(got));
    }
}

std::string TcpConnection::receive_until_close() {
    std::string all;
    for (std::string chunk = receive_some(); !chunk.empty(); chunk = receive_some()) all += chunk;
    return all;
}

void TcpConnection::shutdown_write() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void TcpConnection::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// ---- TlsClient ---------------------------------------------------------------------------

TlsClientContext::TlsClientContext(const std::string& trusted_pem, bool verify) : verify_(verify) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) fail("client context");
    ctx_ = ctx;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    if (!trusted_pem.empty()) {
        BioPtr bio(BIO_new_mem_buf(trusted_pem.data(), static_cast<int>(trusted_pem.size())));
        while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
            X509_STORE_add_cert(store, cert);
            X509_free(cert);
        }
        ERR_clear_error();
    }
    SSL_CTX_set_verify(ctx, verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
}

TlsClientContext::~TlsClientContext() { SSL_CTX_free(static_cast<SSL_CTX*>(ctx_)); }

TlsClient::TlsClient(TcpConnection& connection, Options options)
    : connection_(connection),
      context_(std::make_shared<TlsClientContext>(options.trusted_pem, options.verify)) {
    start(options.server_name);
}

TlsClient::TlsClient(TcpConnection& connection, std::shared_ptr<const TlsClientContext> context,
                     std::string server_name)
    : connection_(connection), context_(std::move(context)) {
    start(server_name);
}

void TlsClient::start(const std::string& server_name) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_->native()));
    ssl_ = ssl;
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    in_ = in;
    out_ = out;
    SSL_set_bio(ssl, in, out);
    SSL_set_connect_state(ssl);
    if (!server_name.empty()) {
        unsigned char address[16];
        bool ip_literal = inet_pton(AF_INET, server_name.c_str(), address) == 1 ||
                          inet_pton(AF_INET6, server_name.c_str(), address) == 1;
        if (!ip_literal) SSL_set_tlsext_host_name(ssl, server_name.c_str());
        if (context_->verify()) {
            SSL_set_hostflags(ssl, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
            SSL_set1_host(ssl, server_name.c_str());
        }
    }
}

TlsClient::~TlsClient() { SSL_free(static_cast<SSL*>(ssl_)); }

std::string TlsClient::first_flight() {
    SSL* ssl = static_cast<SSL*>(ssl_);
    (void)SSL_do_handshake(ssl);
    std::string bytes;
    char data[16384];
    int got = 0;
    while ((got = BIO_read(static_cast<BIO*>(out_), data, sizeof data)) > 0)
        bytes.append(data, static_cast<std::size_t>(got));
    return bytes;
}

bool TlsClient::flush() {
    std::string bytes;
    char data[16384];
    int got = 0;
    while ((got = BIO_read(static_cast<BIO*>(out_), data, sizeof data)) > 0)
        bytes.append(data, static_cast<std::size_t>(got));
    return bytes.empty() || connection_.send_all(bytes);
}

bool TlsClient::pump_in() {
    std::string bytes = connection_.receive_some();
    if (bytes.empty()) return false;
    BIO_write(static_cast<BIO*>(in_), bytes.data(), static_cast<int>(bytes.size()));
    return true;
}

bool TlsClient::handshake(bool first_flight_sent, std::string received) {
    SSL* ssl = static_cast<SSL*>(ssl_);
    if (!first_flight_sent) {
        if (!connection_.send_all(first_flight())) {
            error_ = "could not send the client hello";
            return false;
        }
    }
    if (!received.empty())
        BIO_write(static_cast<BIO*>(in_), received.data(), static_cast<int>(received.size()));
    for (;;) {
        int result = SSL_do_handshake(ssl);
        int code = SSL_get_error(ssl, result);
        if (!flush()) {
            error_ = "could not send handshake bytes";
            return false;
        }
        if (result == 1) return true;
        if (code == SSL_ERROR_WANT_READ) {
            if (!pump_in()) {
                error_ = "connection closed during the handshake";
                return false;
            }
            continue;
        }
        error_ = openssl_error_text();
        long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK) error_ += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
        if (error_.empty()) error_ = "handshake failed";
        return false;
    }
}

bool TlsClient::write(std::string_view plaintext) {
    SSL* ssl = static_cast<SSL*>(ssl_);
    if (!plaintext.empty() && SSL_write(ssl, plaintext.data(), static_cast<int>(plaintext.size())) <= 0) {
        error_ = "write failed: " + openssl_error_text();
        return false;
    }
    return flush();
}

std::string TlsClient::read_some() {
    SSL* ssl = static_cast<SSL*>(ssl_);
    char data[16384];
    for (;;) {
        int got = SSL_read(ssl, data, sizeof data);
        if (got > 0) return std::string(data, static_cast<std::size_t>(got));
        int code = SSL_get_error(ssl, got);
        flush();
        if (code == SSL_ERROR_WANT_READ) {
            if (!pump_in()) return {};
            continue;
        }
        ERR_clear_error();
        return {};
    }
}

std::optional<HttpMessage> TlsClient::read_response(bool head_request) {
    return read_http_message(
        plaintext_buffer_, [this] { return read_some(); },
        head_request ? MessageKind::ResponseToHead : MessageKind::Response);
}

std::optional<HttpMessage> TlsClient::exchange(std::string_view request, bool head_request) {
    if (!write(request)) return std::nullopt;
    return read_response(head_request);
}

std::vector<std::string> TlsClient::peer_names() const {
    std::vector<std::string> names;
    X509* cert = SSL_get0_peer_certificate(static_cast<SSL*>(ssl_));
    if (cert == nullptr) return names;
    auto* list = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    if (list == nullptr) return names;
    for (int i = 0; i < sk_GENERAL_NAME_num(list); ++i) {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(list, i);
        if (entry->type == GEN_DNS) {
            const ASN1_STRING* text = entry->d.dNSName;
            names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                               static_cast<std::size_t>(ASN1_STRING_length(text)));
        } else if (entry->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* bytes = entry->d.iPAddress;
            char text[INET6_ADDRSTRLEN] = "";
            int family = ASN1_STRING_length(bytes) == 4 ? AF_INET : AF_INET6;
            inet_ntop(family, ASN1_STRING_get0_data(bytes), text, sizeof text);
            names.emplace_back(text);
        }
    }
    GENERAL_NAMES_free(list);
    return names;
}

std::string TlsClient::peer_issuer_common_name() const {
    X509* cert = SSL_get0_peer_certificate(static_cast<SSL*>(ssl_));
    if (cert == nullptr) return {};
    char text[256] = "";
    X509_NAME_get_text_by_NID(X509_get_issuer_name(cert), NID_commonName, text, sizeof text);
    return text;
}

// ---- ProxyTunnelClient -------------------------------------------------------------------

ProxyTunnelClient::ProxyTunnelClient(std::uint16_t proxy_port) : connection_("127.0.0.1", proxy_port) {}

std::optional<HttpMessage> ProxyTunnelClient::send_connect(std::string_view authority,
                                                           std::string_view trailing) {
    std::string head =
        "CONNECT " + std::string(authority) + " HTTP/1.1\r\nHost: " + std::string(authority) + "\r\n\r\n";
    head += trailing;
    if (!connection_.send_all(head)) return std::nullopt;
    connect_reply_ = read_http_message(
        leftover_, [this] { return connection_.receive_some(); }, MessageKind::ResponseToConnect);
    return connect_reply_;
}

bool ProxyTunnelClient::open(std::string_view authority, const std::string& trusted_pem,
                             const std::string& server_name, bool hello_with_connect) {
    return open(authority, std::make_shared<TlsClientContext>(trusted_pem), server_name, hello_with_connect);
}

bool ProxyTunnelClient::open(std::string_view authority, std::shared_ptr<const TlsClientContext> context,
                             const std::string& server_name, bool hello_with_connect) {
    if (!connection_.connected()) {
        error_ = "could not connect to the proxy";
        return false;
    }
    tls_ = std::make_unique<TlsClient>(connection_, std::move(context), server_name);
    std::string hello = hello_with_connect ? tls_->first_flight() : std::string();
    auto reply = send_connect(authority, hello);
    if (!reply) {
        error_ = "no reply to CONNECT";
        return false;
    }
    if (reply->status != 200) {
        error_ = "CONNECT answered " + std::to_string(reply->status) + ": " + reply->body;
        return false;
    }
    if (!tls_->handshake(hello_with_connect, std::exchange(leftover_, {}))) {
        error_ = "TLS handshake: " + tls_->error();
        return false;
    }
    return true;
}

bool ProxyTunnelClient::start_tls(const std::string& trusted_pem, const std::string& server_name) {
    return start_tls(std::make_shared<TlsClientContext>(trusted_pem), server_name);
}

bool ProxyTunnelClient::start_tls(std::shared_ptr<const TlsClientContext> context,
                                  const std::string& server_name) {
    tls_ = std::make_unique<TlsClient>(connection_, std::move(context), server_name);
    if (!tls_->handshake(false, std::exchange(leftover_, {}))) {
        error_ = "TLS handshake: " + tls_->error();
        return false;
    }
    return true;
}

std::string read_file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace nimbrel::testing
