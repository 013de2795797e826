#include "cert/tls_config.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "cert/host_certs.h"
#include "cert/trust_anchors.h"
#include "platform/ip_address.h"
#include "platform/per_thread.h"

namespace nimbrel::cert {

namespace {

constexpr std::string_view invalid_dns_name_text = "failed to parse server name for SNI: invalid dns name";

struct OpensslFree {
    void operator()(void* p) const { OPENSSL_free(p); }
};

/// The DER items of `pem` with `label`, in order; other labels are skipped.
Result<std::vector<std::vector<unsigned char>>> read_pem_items(std::string_view pem, std::string_view label) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return make_error(take_openssl_error("out of memory"));
    std::vector<std::vector<unsigned char>> items;
    for (;;) {
        ERR_clear_error();
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
            unsigned long code = ERR_peek_last_error();
            if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) {
                ERR_clear_error();
                return items;
            }
            return make_error(take_openssl_error("malformed PEM section"));
        }
        std::unique_ptr<char, OpensslFree> name_owner(name), header_owner(header);
        std::unique_ptr<unsigned char, OpensslFree> data_owner(data);
        if (label == name) items.emplace_back(data, data + length);
    }
}

/// Versions, suites, groups and the options both sides share.
bool apply_common_settings(SSL_CTX* ctx) {
    return SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
           SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1 &&
           // The TLS 1.3 list is set explicitly: OpenSSL's default puts ChaCha20 second.
           SSL_CTX_set_ciphersuites(ctx, tls13_suites) == 1 &&
           SSL_CTX_set_cipher_list(ctx, tls12_ciphers) == 1 &&
           SSL_CTX_set1_groups_list(ctx, tls_groups) == 1 &&
           (SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION), true) &&
           // Every context is built for one tunnel or one exchange, so a session could never
           // be resumed: skip the session cache and the tickets.
           (SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF), true) &&
           SSL_CTX_set_num_tickets(ctx, 0) == 1;
}

bool is_dns_label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

/// A reference DNS name as certificate checking accepts it.
bool is_valid_dns_name(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return false;
    std::size_t start = 0;
    bool last_label_numeric = false;
    while (start <= name.size()) {
        std::size_t end = name.find('.', start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view label = name.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        bool numeric = true;
        for (char c : label) {
            if (!is_dns_label_char(c)) return false;
            if (c < '0' || c > '9') numeric = false;
        }
        last_label_numeric = numeric;
        start = end + 1;
    }
    // A name ending in an all-digit label would be read as an address by some peers.
    return !last_label_numeric;
}

bool is_ip_literal(const std::string& host) {
    return platform::parse_ipv4_literal(host).has_value() || platform::parse_ipv6_literal(host).has_value();
}

}  // namespace

namespace {

/// A certificate chain and its key, as read from two PEM texts.
struct ParsedServerIdentity {
    std::vector<X509Ptr> chain;
    EvpPkeyPtr key;
};

Error server_config_error(std::string_view fallback) {
    return make_error("failed to create TLS server config: " + take_openssl_error(std::string(fallback)));
}

Result<ParsedServerIdentity> parse_server_identity(std::string_view cert_pem, std::string_view key_pem) {
    NIMBREL_TRY(const auto certificate_items,
                with_context(failed_to_read_certificates, read_pem_items(cert_pem, "CERTIFICATE")));
    NIMBREL_TRY(const auto key_items,
                with_context(failed_to_read_pkcs8_keys, read_pem_items(key_pem, "PRIVATE KEY")));
    ParsedServerIdentity identity;
    if (!key_items.empty()) {
        const auto& der = key_items.front();
        const unsigned char* cursor = der.data();
        std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
            d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())),
            PKCS8_PRIV_KEY_INFO_free);
        if (info) identity.key.reset(EVP_PKCS82PKEY(info.get()));
    } else {
        NIMBREL_TRY(const auto rsa_items,
                    with_context(failed_to_read_rsa_keys, read_pem_items(key_pem, "RSA PRIVATE KEY")));
        if (rsa_items.empty()) return make_error("no private keys found in PEM");
        const auto& der = rsa_items.front();
        const unsigned char* cursor = der.data();
        identity.key.reset(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(der.size())));
    }
    if (!identity.key) return server_config_error("unusable private key");
    if (certificate_items.empty()) return server_config_error("no certificates found");
    for (const auto& der : certificate_items) {
        const unsigned char* cursor = der.data();
        X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
        if (!certificate) return server_config_error("invalid certificate");
        identity.chain.push_back(std::move(certificate));
    }
    return identity;
}

/// Server settings without a certificate, in library context `library`.
Result<SslCtxPtr> new_server_ctx(OSSL_LIB_CTX* library = nullptr) {
    SslCtxPtr ctx(SSL_CTX_new_ex(library, nullptr, TLS_server_method()));
    if (!ctx || !apply_common_settings(ctx.get())) return server_config_error("unsupported settings");
    // The chain is sent as given: without NO_AUTO_CHAIN OpenSSL would complete it from a store.
    SSL_CTX_set_mode(ctx.get(), SSL_MODE_NO_AUTO_CHAIN);
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_TICKET);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    return ctx;
}

/// Server settings holding `leaf`, then the certificates of `extra` in order, and `key`.
Result<SslCtxPtr> server_ctx_with(X509* leaf, std::span<const X509Ptr> extra, EVP_PKEY* key) {
    auto ctx = new_server_ctx();
    if (!ctx) return ctx;
    if (SSL_CTX_use_certificate(ctx->get(), leaf) != 1) return server_config_error("certificate refused");
    for (const auto& certificate : extra) {
        if (SSL_CTX_add1_chain_cert(ctx->get(), certificate.get()) != 1) {
            return server_config_error("chain certificate refused");
        }
    }
    if (SSL_CTX_use_PrivateKey(ctx->get(), key) != 1 || SSL_CTX_check_private_key(ctx->get()) != 1) {
        return server_config_error("private key does not match the certificate");
    }
    return ctx;
}

/// Wraps one more reference of `ctx` for Asio, whose context frees one reference when it
/// goes. A shared SSL_CTX is never changed after it was built.
boost::asio::ssl::context share_with_asio(SSL_CTX* ctx) {
    SSL_CTX_up_ref(ctx);
    return boost::asio::ssl::context(ctx);
}

}  // namespace

Result<SslCtxPtr> build_server_ssl_ctx(std::string_view cert_pem, std::string_view key_pem) {
    NIMBREL_TRY(auto identity, parse_server_identity(cert_pem, key_pem));
    return server_ctx_with(identity.chain.front().get(), std::span<const X509Ptr>(identity.chain).subspan(1),
                           identity.key.get());
}

Result<SslCtxPtr> build_client_ssl_ctx(const TrustAnchors& anchors) {
    return build_client_ssl_ctx(nullptr, anchors.store());
}

Result<SslCtxPtr> build_client_ssl_ctx(OSSL_LIB_CTX* library, X509_STORE* store) {
    SslCtxPtr ctx(SSL_CTX_new_ex(library, nullptr, TLS_client_method()));
    if (!ctx || !apply_common_settings(ctx.get())) {
        return make_error("failed to create TLS client config: " +
                          take_openssl_error("unsupported settings"));
    }
    // Only the given anchors: SSL_CTX_set_default_verify_paths is deliberately never called,
    // so the system's store (and SSL_CERT_FILE / SSL_CERT_DIR) play no part.
    SSL_CTX_set1_cert_store(ctx.get(), store);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    return ctx;
}

Result<boost::asio::ssl::context> make_server_tls_context(std::string_view cert_pem,
                                                          std::string_view key_pem) {
    NIMBREL_TRY(auto ctx, build_server_ssl_ctx(cert_pem, key_pem));
    return boost::asio::ssl::context(ctx.release());
}

Result<boost::asio::ssl::context> make_server_tls_context(const HostCertificate& certificate) {
    ServerIdentity* identity = certificate.identity.get();
    if (identity == nullptr || !identity->certificate || !identity->key) {
        return make_server_tls_context(certificate.cert_pem, certificate.key_pem);
    }
    std::call_once(identity->context_once, [identity] {
        auto built = server_ctx_with(identity->certificate.get(), identity->chain, identity->key.get());
        if (built) {
            identity->context = std::move(*built);
        } else {
            identity->context_error = built.error();
        }
    });
    if (!identity->context) return make_error(identity->context_error);
    return share_with_asio(identity->context.get());
}

Result<std::shared_ptr<boost::asio::ssl::context>> shared_server_tls_context() {
    struct Slot {
        std::once_flag once;
        std::shared_ptr<boost::asio::ssl::context> context;
        std::string error;
    };
    // Never destroyed, like the runtime whose workers may still ask for it at exit.
    static auto* slots = new Slot[library_context_count()];
    const std::size_t index = thread_library_index();
    Slot& slot = slots[index];
    std::call_once(slot.once, [&slot, index] {
        auto built = new_server_ctx(library_context(index));
        if (built) {
            slot.context = std::make_shared<boost::asio::ssl::context>(built->release());
        } else {
            slot.error = built.error();
        }
    });
    if (!slot.context) return make_error(slot.error);
    return slot.context;
}

Result<std::shared_ptr<ServerIdentity>> server_identity(const HostCertificate& certificate) {
    if (certificate.identity && certificate.identity->certificate && certificate.identity->key) {
        return certificate.identity;
    }
    NIMBREL_TRY(auto parsed, parse_server_identity(certificate.cert_pem, certificate.key_pem));
    // A key from the texts may belong to another certificate: refuse it here rather than in
    // every handshake.
    ERR_clear_error();
    if (X509_check_private_key(parsed.chain.front().get(), parsed.key.get()) != 1) {
        return server_config_error("private key does not match the certificate");
    }
    auto identity = std::make_shared<ServerIdentity>();
    identity->certificate = std::move(parsed.chain.front());
    identity->key = std::move(parsed.key);
    for (std::size_t i = 1; i < parsed.chain.size(); ++i)
        identity->chain.push_back(std::move(parsed.chain[i]));
    return identity;
}

Result<void> use_server_identity(SSL* ssl, const ServerIdentity& identity) {
    ERR_clear_error();
    if (SSL_use_certificate(ssl, identity.certificate.get()) != 1)
        return server_config_error("certificate refused");
    for (const auto& extra : identity.chain) {
        if (SSL_add1_chain_cert(ssl, extra.get()) != 1)
            return server_config_error("chain certificate refused");
    }
    if (SSL_use_PrivateKey(ssl, identity.key.get()) != 1) return server_config_error("private key refused");
    return {};
}

Result<void> use_host_certificate(SSL* ssl, const HostCertificate& certificate) {
    NIMBREL_TRY(auto identity, server_identity(certificate));
    return use_server_identity(ssl, *identity);
}

Result<boost::asio::ssl::context> make_client_tls_context(const TrustAnchors& anchors) {
    NIMBREL_TRY(SSL_CTX * ctx, anchors.client_context());
    return share_with_asio(ctx);
}

Result<SSL_CTX*> TrustAnchors::client_context() const {
    const std::size_t index = thread_library_index();
    ClientSlot& slot = client_slots_[index];
    std::call_once(slot.once, [this, &slot, index] {
        // A store of its own too: every lookup locks a store; the certificates are shared.
        auto store = copy_store();
        if (!store) {
            slot.error = store.error();
            return;
        }
        auto built = build_client_ssl_ctx(library_context(index), store->get());
        if (built) {
            slot.context = built->release();
        } else {
            slot.error = built.error();
        }
    });
    if (slot.context == nullptr) return make_error(slot.error);
    return slot.context;
}

std::size_t library_context_count() {
    // Twice the CPUs: the runtime's workers get one each even when a few other threads take
    // one first.
    static const std::size_t count =
        std::clamp<std::size_t>(2 * static_cast<std::size_t>(std::thread::hardware_concurrency()), 2, 64);
    return count;
}

std::size_t thread_library_index() {
    static std::atomic<std::size_t> next{0};
    thread_local platform::PerThread<std::size_t> index =
        next.fetch_add(1, std::memory_order_relaxed) % library_context_count();
    return index;
}

OSSL_LIB_CTX* library_context(std::size_t index) {
    struct Slot {
        std::once_flag once;
        OSSL_LIB_CTX* context = nullptr;
    };
    static auto* slots = new Slot[library_context_count()];
    Slot& slot = slots[index % library_context_count()];
    std::call_once(slot.once, [&slot] {
        slot.context = OSSL_LIB_CTX_new();
        ERR_clear_error();
    });
    return slot.context;
}

Result<UpstreamServerName> sni_server_name(std::string_view host) {
    UpstreamServerName server{std::string(host), false};
    if (is_ip_literal(server.name)) {
        server.is_ip_address = true;
        return server;
    }
    if (!is_valid_dns_name(server.name)) return make_error(std::string(invalid_dns_name_text));
    return server;
}

Result<void> prepare_upstream_ssl(SSL* ssl, const UpstreamServerName& server) {
    ERR_clear_error();
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // Only subjectAltName counts: the common name is never a fallback for the host check.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    bool ok;
    if (server.is_ip_address) {
        // An address is matched against iPAddress entries, and no SNI is sent for it.
        ok = X509_VERIFY_PARAM_set1_ip_asc(param, server.name.c_str()) == 1;
    } else {
        std::string name = server.name;
        if (!name.empty() && name.back() == '.') name.pop_back();  // SNI carries no trailing dot
        ok = SSL_set_tlsext_host_name(ssl, name.c_str()) == 1 &&
             X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0) == 1;
    }
    if (!ok) return make_error("failed to set server name: " + take_openssl_error("refused"));
    SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    return {};
}

Result<void> prepare_upstream_ssl(SSL* ssl, std::string_view host) {
    NIMBREL_TRY(auto server, sni_server_name(host));
    return prepare_upstream_ssl(ssl, server);
}

std::string describe_handshake_failure(const SSL* ssl, std::string fallback) {
    if (ssl != nullptr) {
        long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK) {
            ERR_clear_error();
            return std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
        }
    }
    return take_openssl_error(std::move(fallback));
}

}  // namespace nimbrel::cert
