#include "support/tls_peers.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/socket_calls.h"
#include "text/ascii.h"

namespace nimbrel::testing {

namespace {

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
        if (int size = sockets::ip_literal_bytes(name, address); size != 0) {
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

// Whether the reply's own headers already frame its body.
bool reply_has_framing(const std::vector<WireHeader>& headers) {
    return std::any_of(headers.begin(), headers.end(), [](const WireHeader& header) {
        return text::equals_ignoring_ascii_case(header.first, "content-length") ||
               text::equals_ignoring_ascii_case(header.first, "transfer-encoding");
    });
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

}  // namespace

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
    server_ = std::make_unique<UpstreamServer>(
        [this](TestSocket& socket, UpstreamServer& server) { serve_connection(socket, server); },
        UpstreamServer::Options{.address = options_.ipv6 ? "::1" : "127.0.0.1",
                                .both_loopbacks = options_.both_loopbacks,
                                .threads = options_.threads});
}

TlsUpstream::~TlsUpstream() {
    server_.reset();  // every connection ends before the context goes
    SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::vector<std::string> TlsUpstream::server_names() const {
    std::lock_guard lock(mutex_);
    return server_names_;
}

void TlsUpstream::serve_connection(TestSocket& socket, UpstreamServer& server) {
    if (options_.behaviour == UpstreamBehaviour::CloseDuringHandshake) {
        (void)socket.receive_some();
        return;
    }
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
    if (ssl == nullptr) return;
    SSL_set_accept_state(ssl);
    TlsStream tls(socket, ssl);
    if (!tls.handshake()) return;
    {
        std::lock_guard lock(mutex_);
        server_names_.push_back(tls.server_name());
    }
    ++handshakes_;
    switch (options_.behaviour) {
        case UpstreamBehaviour::CloseWithoutReply:
            (void)tls.read_message(MessageKind::Request);
            break;
        case UpstreamBehaviour::NeverReply:
            if (auto request = tls.read_message(MessageKind::Request); request && options_.record_requests) {
                server.record(std::move(*request));
            }
            (void)tls.read_to_end();
            break;
        default:
            server.serve_requests(
                tls,
                [this](const HttpMessage& request) {
                    CannedReply reply;
                    if (options_.respond) {
                        reply = options_.respond(request);
                    } else {
                        reply.headers = {{"Content-Type", "text/plain"}};
                        reply.body = "upstream saw " + request.method + " " + request.target;
                    }
                    if (!reply_has_framing(reply.headers)) {
                        reply.headers.emplace_back("Content-Length", std::to_string(reply.body.size()));
                    }
                    return make_response(
                        "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status),
                        reply.headers, reply.body);
                },
                options_.record_requests);
            break;
    }
    tls.close_notify();
}

// ---- TlsStream and TlsClient -------------------------------------------------------------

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

TlsStream::TlsStream(TestSocket& connection, void* ssl) : connection_(connection), ssl_(ssl) {
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    in_ = in;
    out_ = out;
    SSL_set_bio(static_cast<SSL*>(ssl), in, out);
}

TlsStream::~TlsStream() { SSL_free(static_cast<SSL*>(ssl_)); }

std::string TlsStream::first_flight() {
    SSL* ssl = static_cast<SSL*>(ssl_);
    (void)SSL_do_handshake(ssl);
    std::string bytes;
    char data[16384];
    int got = 0;
    while ((got = BIO_read(static_cast<BIO*>(out_), data, sizeof data)) > 0)
        bytes.append(data, static_cast<std::size_t>(got));
    return bytes;
}

bool TlsStream::flush() {
    std::string bytes;
    char data[16384];
    int got = 0;
    while ((got = BIO_read(static_cast<BIO*>(out_), data, sizeof data)) > 0)
        bytes.append(data, static_cast<std::size_t>(got));
    return bytes.empty() || connection_.send(bytes);
}

bool TlsStream::pump_in() {
    std::string bytes = connection_.receive_some();
    if (bytes.empty()) return false;
    BIO_write(static_cast<BIO*>(in_), bytes.data(), static_cast<int>(bytes.size()));
    return true;
}

bool TlsStream::handshake(bool first_flight_sent) {
    SSL* ssl = static_cast<SSL*>(ssl_);
    if (!first_flight_sent) {
        if (!connection_.send(first_flight())) {
            error_ = "could not send the first flight";
            return false;
        }
    }
    for (;;) {
        int result = SSL_do_handshake(ssl);
        int code = SSL_get_error(ssl, result);
        if (!flush()) {
            error_ = "could not send handshake bytes";
            ERR_clear_error();
            return false;
        }
        if (result == 1) return true;
        if (code == SSL_ERROR_WANT_READ) {
            if (!pump_in()) {
                error_ = "connection closed during the handshake";
                ERR_clear_error();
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

bool TlsStream::send(std::string_view plaintext) {
    SSL* ssl = static_cast<SSL*>(ssl_);
    if (!plaintext.empty() && SSL_write(ssl, plaintext.data(), static_cast<int>(plaintext.size())) <= 0) {
        error_ = "write failed: " + openssl_error_text();
        return false;
    }
    return flush();
}

void TlsStream::close_notify() {
    (void)SSL_shutdown(static_cast<SSL*>(ssl_));
    ERR_clear_error();
    (void)flush();
}

std::string TlsStream::read_more() {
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

std::string TlsStream::server_name() const {
    const char* name = SSL_get_servername(static_cast<SSL*>(ssl_), TLSEXT_NAMETYPE_host_name);
    return name ? name : "";
}

std::vector<std::string> TlsStream::peer_names() const {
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

std::string TlsStream::peer_issuer_common_name() const {
    X509* cert = SSL_get0_peer_certificate(static_cast<SSL*>(ssl_));
    if (cert == nullptr) return {};
    char text[256] = "";
    X509_NAME_get_text_by_NID(X509_get_issuer_name(cert), NID_commonName, text, sizeof text);
    return text;
}

namespace {

// A client-side SSL for `server_name` (SNI for DNS names, and the name checked when verifying).
SSL* new_client_ssl(const TlsClientContext& context, const std::string& server_name) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context.native()));
    if (ssl == nullptr) fail("client session");
    SSL_set_connect_state(ssl);
    if (!server_name.empty()) {
        unsigned char address[16];
        bool ip_literal = sockets::ip_literal_bytes(server_name, address) != 0;
        if (!ip_literal) SSL_set_tlsext_host_name(ssl, server_name.c_str());
        if (context.verify()) {
            SSL_set_hostflags(ssl, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
            SSL_set1_host(ssl, server_name.c_str());
        }
    }
    return ssl;
}

}  // namespace

TlsClient::TlsClient(TestSocket& connection, Options options)
    : TlsClient(connection, std::make_shared<TlsClientContext>(options.trusted_pem, options.verify),
                options.server_name) {}

TlsClient::TlsClient(TestSocket& connection, std::shared_ptr<const TlsClientContext> context,
                     const std::string& server_name)
    : TlsStream(connection, new_client_ssl(*context, server_name)), context_(std::move(context)) {}

// ---- ProxyTunnelClient -------------------------------------------------------------------

ProxyTunnelClient::ProxyTunnelClient(std::uint16_t proxy_port)
    : connection_(TestSocket::connect(proxy_port)) {}

std::optional<HttpMessage> ProxyTunnelClient::send_connect(std::string_view authority,
                                                           std::string_view trailing) {
    std::string head =
        "CONNECT " + std::string(authority) + " HTTP/1.1\r\nHost: " + std::string(authority) + "\r\n\r\n";
    head += trailing;
    if (!connection_.send(head)) return std::nullopt;
    connect_reply_ = connection_.read_message(MessageKind::ResponseToConnect);
    return connect_reply_;
}

bool ProxyTunnelClient::open(std::string_view authority, const std::string& trusted_pem,
                             const std::string& server_name, bool hello_with_connect) {
    return open(authority, std::make_shared<TlsClientContext>(trusted_pem), server_name, hello_with_connect);
}

bool ProxyTunnelClient::open(std::string_view authority, std::shared_ptr<const TlsClientContext> context,
                             const std::string& server_name, bool hello_with_connect) {
    if (!connection_.valid()) {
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
    if (!tls_->handshake(hello_with_connect)) {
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
    if (!tls_->handshake()) {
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
