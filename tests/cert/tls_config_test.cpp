#include "cert/tls_config.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "cert/authority.h"
#include "cert/host_certs.h"
#include "cert/trust_anchors.h"
#include "cert_fixture.h"

namespace nimbrel::cert {
namespace {

/// Outcome of one in-memory handshake.
struct Handshake {
    bool client_ok = false;
    bool server_ok = false;
    long client_verify = X509_V_OK;
    std::string client_error;
    std::string version;
    std::string cipher;
    int group = 0;
    std::string server_saw_sni;  // empty when none was sent
    int peer_chain_length = 0;
    bool alpn_selected = false;
    bool resumed = false;
    std::unique_ptr<SSL_SESSION, decltype(&SSL_SESSION_free)> session{nullptr, SSL_SESSION_free};
};

/// Extra settings of one handshake.
struct HandshakeOptions {
    void (*tweak_client)(SSL*) = nullptr;
    const HostCertificate* server_certificate = nullptr;  ///< put on the server SSL itself
    SSL_SESSION* offer_session = nullptr;                 ///< a session the client tries to resume
};

/// Runs client and server against each other through a BIO pair; bounded in rounds.
Handshake run_handshake(SSL_CTX* server_ctx, SSL_CTX* client_ctx, std::string_view host,
                        const HandshakeOptions& options) {
    Handshake result;
    SslPtr server(SSL_new(server_ctx));
    SslPtr client(SSL_new(client_ctx));
    BIO* client_side = nullptr;
    BIO* server_side = nullptr;
    EXPECT_EQ(BIO_new_bio_pair(&client_side, 0, &server_side, 0), 1);
    SSL_set_bio(client.get(), client_side, client_side);
    SSL_set_bio(server.get(), server_side, server_side);
    SSL_set_connect_state(client.get());
    SSL_set_accept_state(server.get());
    auto prepared = prepare_upstream_ssl(client.get(), host);
    EXPECT_TRUE(prepared) << (prepared ? "" : prepared.error());
    if (options.tweak_client != nullptr) options.tweak_client(client.get());
    if (options.server_certificate != nullptr) {
        auto used = use_host_certificate(server.get(), *options.server_certificate);
        EXPECT_TRUE(used) << (used ? "" : used.error());
    }
    if (options.offer_session != nullptr) SSL_set_session(client.get(), options.offer_session);

    bool client_failed = false;
    bool server_failed = false;
    for (int round = 0;
         round < 50 && !(result.client_ok && result.server_ok) && !client_failed && !server_failed; ++round) {
        if (!result.client_ok && !client_failed) {
            int rc = SSL_do_handshake(client.get());
            if (rc == 1) {
                result.client_ok = true;
            } else {
                int error = SSL_get_error(client.get(), rc);
                if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                    client_failed = true;
                    result.client_error = describe_handshake_failure(client.get(), "handshake failed");
                }
            }
        }
        if (!result.server_ok && !server_failed) {
            int rc = SSL_do_handshake(server.get());
            if (rc == 1) {
                result.server_ok = true;
            } else {
                int error = SSL_get_error(server.get(), rc);
                if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) server_failed = true;
                ERR_clear_error();
            }
        }
    }
    result.client_verify = SSL_get_verify_result(client.get());
    if (result.client_ok) {
        result.version = SSL_get_version(client.get());
        result.cipher = SSL_CIPHER_get_name(SSL_get_current_cipher(client.get()));
        result.group = SSL_get_negotiated_group(client.get());
        STACK_OF(X509)* chain = SSL_get_peer_cert_chain(client.get());
        result.peer_chain_length = chain != nullptr ? sk_X509_num(chain) : 0;
        const unsigned char* alpn = nullptr;
        unsigned int alpn_length = 0;
        SSL_get0_alpn_selected(client.get(), &alpn, &alpn_length);
        result.alpn_selected = alpn_length != 0;
        result.resumed = SSL_session_reused(client.get()) == 1;
        result.session.reset(SSL_get1_session(client.get()));
    }
    if (const char* sni = SSL_get_servername(server.get(), TLSEXT_NAMETYPE_host_name))
        result.server_saw_sni = sni;
    return result;
}

Handshake run_handshake(SSL_CTX* server_ctx, SSL_CTX* client_ctx, std::string_view host,
                        void (*tweak_client)(SSL*) = nullptr) {
    HandshakeOptions options;
    options.tweak_client = tweak_client;
    return run_handshake(server_ctx, client_ctx, host, options);
}

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

class TlsConfigTest : public testing::RootCaTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(RootCaTest::SetUp());
        auto anchors = trust_anchors_from_pem(root_.cert_pem);
        ASSERT_TRUE(anchors) << anchors.error();
        trusting_root_ = *anchors;
    }

    SslCtxPtr server_for(std::string_view host) {
        auto issued = issue_host_certificate(root_, cache_, host);
        EXPECT_TRUE(issued) << (issued ? "" : issued.error());
        auto ctx = build_server_ssl_ctx(issued->cert_pem, issued->key_pem);
        EXPECT_TRUE(ctx) << (ctx ? "" : ctx.error());
        return std::move(*ctx);
    }

    SslCtxPtr client_trusting(const TrustAnchors& anchors) {
        auto ctx = build_client_ssl_ctx(anchors);
        EXPECT_TRUE(ctx) << (ctx ? "" : ctx.error());
        return std::move(*ctx);
    }

    HostCertCache cache_;
    std::shared_ptr<const TrustAnchors> trusting_root_;
};

TEST_F(TlsConfigTest, HandshakeWithAHostCertificateTrustedThroughTheRoot) {
    auto server = server_for("Example.Test");
    auto client = client_trusting(*trusting_root_);
    auto result = run_handshake(server.get(), client.get(), "example.test");
    ASSERT_TRUE(result.client_ok) << result.client_error;
    EXPECT_TRUE(result.server_ok);
    EXPECT_EQ(result.version, "TLSv1.3");
    EXPECT_EQ(result.cipher, "TLS_AES_256_GCM_SHA384");
    EXPECT_EQ(result.group, NID_X25519);
    EXPECT_EQ(result.server_saw_sni, "example.test");
    EXPECT_EQ(result.peer_chain_length, 1) << "the leaf goes alone, without the root";
    EXPECT_FALSE(result.alpn_selected);
}

TEST_F(TlsConfigTest, AddressesAreCheckedAgainstIpEntriesWithoutSni) {
    for (const char* address : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(address);
        auto server = server_for(address);
        auto client = client_trusting(*trusting_root_);
        auto result = run_handshake(server.get(), client.get(), address);
        ASSERT_TRUE(result.client_ok) << result.client_error;
        EXPECT_EQ(result.server_saw_sni, "");
    }
    auto server = server_for("127.0.0.1");
    auto client = client_trusting(*trusting_root_);
    auto wrong = run_handshake(server.get(), client.get(), "127.0.0.2");
    EXPECT_FALSE(wrong.client_ok);
    EXPECT_EQ(wrong.client_verify, X509_V_ERR_IP_ADDRESS_MISMATCH);
}

TEST_F(TlsConfigTest, ClientRefusesServersItCannotVerify) {
    auto root_certificate = testing::parse_pem_certificate(root_.cert_pem);
    auto root_key = testing::parse_pem_key(root_.key_pem);
    ASSERT_TRUE(root_certificate && root_key);
    const auto expired = testing::make_test_leaf("old.test", {"old.test"}, -90 * 86400, -86400,
                                                 root_certificate.get(), root_key.get());
    const auto common_name_only =
        testing::make_test_leaf("cn.test", {}, -86400, 86400, root_certificate.get(), root_key.get());
    const auto self_signed =
        testing::make_test_leaf("self.test", {"self.test"}, -86400, 86400, nullptr, nullptr);

    struct Case {
        const char* name;
        std::string cert_pem;
        std::string key_pem;
        const char* host;
        bool builtin_only;
        long verify_error;
    };
    auto good = issue_host_certificate(root_, cache_, "good.test");
    ASSERT_TRUE(good);
    const Case cases[] = {
        {"wrong name", good->cert_pem, good->key_pem, "other.test", false, X509_V_ERR_HOSTNAME_MISMATCH},
        {"issuer not among the anchors", good->cert_pem, good->key_pem, "good.test", true,
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"expired", expired.cert_pem, expired.key_pem, "old.test", false, X509_V_ERR_CERT_HAS_EXPIRED},
        {"name only in the common name", common_name_only.cert_pem, common_name_only.key_pem, "cn.test",
         false, X509_V_ERR_HOSTNAME_MISMATCH},
        {"self-signed", self_signed.cert_pem, self_signed.key_pem, "self.test", false,
         X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = build_server_ssl_ctx(c.cert_pem, c.key_pem);
        ASSERT_TRUE(server) << server.error();
        auto client = client_trusting(c.builtin_only ? *builtin_trust_anchors() : *trusting_root_);
        auto result = run_handshake(server->get(), client.get(), c.host);
        EXPECT_FALSE(result.client_ok);
        EXPECT_EQ(result.client_verify, c.verify_error);
        EXPECT_EQ(result.client_error.rfind("certificate verify failed: ", 0), 0u) << result.client_error;
    }
}

TEST_F(TlsConfigTest, SystemTrustSettingsAreNeverConsulted) {
    // Even when the environment points OpenSSL's default paths at our root, a client built from
    // the built-in anchors must not trust it.
    const auto bundle = root() / "bundle.pem";
    std::ofstream(bundle) << root_.cert_pem;
    nimbrel::testing::ScopedEnv file("SSL_CERT_FILE", bundle.string());
    nimbrel::testing::ScopedEnv dir("SSL_CERT_DIR", root().string());
    auto server = server_for("good.test");
    auto client = client_trusting(*builtin_trust_anchors());
    auto result = run_handshake(server.get(), client.get(), "good.test");
    EXPECT_FALSE(result.client_ok);
    EXPECT_EQ(result.client_verify, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

TEST_F(TlsConfigTest, SuitesAndGroupsInTheirOrder) {
    auto client = client_trusting(*trusting_root_);
    SslPtr ssl(SSL_new(client.get()));
    std::vector<std::string> offered;
    STACK_OF(SSL_CIPHER)* ciphers = SSL_get_ciphers(ssl.get());
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i)
        offered.push_back(SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i)));
    EXPECT_EQ(offered, (std::vector<std::string>{
                           "TLS_AES_256_GCM_SHA384", "TLS_AES_128_GCM_SHA256", "TLS_CHACHA20_POLY1305_SHA256",
                           "ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-ECDSA-AES128-GCM-SHA256",
                           "ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-RSA-AES256-GCM-SHA384",
                           "ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-CHACHA20-POLY1305"}));
    EXPECT_EQ(SSL_get_min_proto_version(ssl.get()), TLS1_2_VERSION);
    EXPECT_EQ(SSL_get_max_proto_version(ssl.get()), TLS1_3_VERSION);

    struct Case {
        const char* name;
        void (*tweak)(SSL*);
        const char* version;
        const char* cipher;
        int group;
    };
    const Case cases[] = {
        {"TLS 1.2", [](SSL* s) { SSL_set_max_proto_version(s, TLS1_2_VERSION); }, "TLSv1.2",
         "ECDHE-ECDSA-AES256-GCM-SHA384", NID_X25519},
        {"ChaCha20 only", [](SSL* s) { SSL_set_ciphersuites(s, "TLS_CHACHA20_POLY1305_SHA256"); }, "TLSv1.3",
         "TLS_CHACHA20_POLY1305_SHA256", NID_X25519},
        {"P-384 only", [](SSL* s) { SSL_set1_groups_list(s, "P-384"); }, "TLSv1.3", "TLS_AES_256_GCM_SHA384",
         NID_secp384r1},
        {"P-256 only", [](SSL* s) { SSL_set1_groups_list(s, "P-256"); }, "TLSv1.3", "TLS_AES_256_GCM_SHA384",
         NID_X9_62_prime256v1},
    };
    auto server = server_for("order.test");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = run_handshake(server.get(), client.get(), "order.test", c.tweak);
        ASSERT_TRUE(result.client_ok) << result.client_error;
        EXPECT_EQ(result.version, c.version);
        EXPECT_EQ(result.cipher, c.cipher);
        EXPECT_EQ(result.group, c.group);
    }

    // Outside the lists: the handshake fails.
    const Case refused[] = {
        {"TLS 1.1",
         [](SSL* s) {
             SSL_set_min_proto_version(s, TLS1_1_VERSION);
             SSL_set_max_proto_version(s, TLS1_1_VERSION);
         },
         "", "", 0},
        {"CCM suite", [](SSL* s) { SSL_set_ciphersuites(s, "TLS_AES_128_CCM_SHA256"); }, "", "", 0},
        {"X448 group", [](SSL* s) { SSL_set1_groups_list(s, "X448"); }, "", "", 0},
    };
    auto plain_client = client_trusting(*trusting_root_);
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // These tweaks go beyond what our client context allows, so the server is tested with a
        // permissive stock client.
        SslCtxPtr stock(SSL_CTX_new(TLS_client_method()));
        SSL_CTX_set_security_level(stock.get(), 0);
        SSL_CTX_set_verify(stock.get(), SSL_VERIFY_NONE, nullptr);
        auto result = run_handshake(server.get(), stock.get(), "order.test", c.tweak);
        EXPECT_FALSE(result.client_ok && result.server_ok);
    }
}

TEST_F(TlsConfigTest, ServerContextSendsTheLeafAloneAndAcceptsRsaKeys) {
    auto issued = issue_host_certificate(root_, cache_, "asio.test");
    ASSERT_TRUE(issued);
    auto context = make_server_tls_context(*issued);
    ASSERT_TRUE(context) << context.error();
    SSL_CTX* native = context->native_handle();
    EXPECT_NE(SSL_CTX_get_mode(native) & SSL_MODE_NO_AUTO_CHAIN, 0u);
    EXPECT_EQ(SSL_CTX_get_verify_mode(native), SSL_VERIFY_NONE);
    EXPECT_EQ(SSL_CTX_get_num_tickets(native), 0u);

    auto client_context = make_client_tls_context(*trusting_root_);
    ASSERT_TRUE(client_context) << client_context.error();
    EXPECT_EQ(SSL_CTX_get_verify_mode(client_context->native_handle()), SSL_VERIFY_PEER);

    // A PKCS#1 RSA key (label RSA PRIVATE KEY) is taken when no PKCS#8 key is present.
    EvpPkeyPtr rsa(EVP_RSA_gen(2048));
    ASSERT_TRUE(rsa);
    X509Ptr certificate(X509_new());
    X509_set_version(certificate.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 7);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("rsa.test"), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get()));
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_set_pubkey(certificate.get(), rsa.get());
    ASSERT_GT(X509_sign(certificate.get(), rsa.get(), EVP_sha256()), 0);
    BioPtr cert_bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(cert_bio.get(), certificate.get());
    BioPtr key_bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey_traditional(key_bio.get(), rsa.get(), nullptr, nullptr, 0, nullptr, nullptr);
    const std::string cert_pem = bio_text(cert_bio.get());
    const std::string key_pem = bio_text(key_bio.get());
    ASSERT_NE(key_pem.find("BEGIN RSA PRIVATE KEY"), std::string::npos);
    auto rsa_server = build_server_ssl_ctx(cert_pem, key_pem);
    ASSERT_TRUE(rsa_server) << rsa_server.error();
}

TEST_F(TlsConfigTest, ServerContextErrorTexts) {
    auto issued = issue_host_certificate(root_, cache_, "errors.test");
    ASSERT_TRUE(issued);
    auto other = issue_host_certificate(root_, cache_, "other.test");
    ASSERT_TRUE(other);
    const std::string truncated_cert = issued->cert_pem.substr(0, issued->cert_pem.find("-----END"));
    const std::string truncated_key = issued->key_pem.substr(0, issued->key_pem.find("-----END"));
    struct Case {
        const char* name;
        std::string cert_pem;
        std::string key_pem;
        std::string prefix;
    };
    const Case cases[] = {
        {"malformed certificate PEM", truncated_cert, issued->key_pem, "failed to read certificates: "},
        {"malformed key PEM", issued->cert_pem, truncated_key, "failed to read PKCS8 keys: "},
        {"no key at all", issued->cert_pem, issued->cert_pem, "no private keys found in PEM"},
        {"key of another certificate", issued->cert_pem, other->key_pem,
         "failed to create TLS server config: "},
        {"no certificate", "", issued->key_pem, "failed to create TLS server config: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ctx = build_server_ssl_ctx(c.cert_pem, c.key_pem);
        ASSERT_FALSE(ctx);
        EXPECT_EQ(ctx.error().rfind(c.prefix, 0), 0u) << ctx.error();
    }
}

TEST_F(TlsConfigTest, SharedServerSettingsNeverResumeSessions) {
    auto issued = issue_host_certificate(root_, cache_, "shared.test");
    ASSERT_TRUE(issued) << issued.error();
    auto first = make_server_tls_context(*issued);
    auto second = make_server_tls_context(*issued);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->native_handle(), second->native_handle()) << "built once per certificate";

    auto client = client_trusting(*trusting_root_);
    for (auto tweak : {static_cast<void (*)(SSL*)>(nullptr),
                       +[](SSL* s) { SSL_set_max_proto_version(s, TLS1_2_VERSION); }}) {
        HandshakeOptions options;
        options.tweak_client = tweak;
        auto initial = run_handshake(first->native_handle(), client.get(), "shared.test", options);
        ASSERT_TRUE(initial.client_ok) << initial.client_error;
        ASSERT_TRUE(initial.session);
        options.offer_session = initial.session.get();
        auto again = run_handshake(second->native_handle(), client.get(), "shared.test", options);
        ASSERT_TRUE(again.client_ok) << again.client_error;
        EXPECT_FALSE(again.resumed) << initial.version;
    }
}

TEST_F(TlsConfigTest, ProcessWideServerSettingsWithPerConnectionCertificates) {
    auto shared = shared_server_tls_context();
    ASSERT_TRUE(shared) << shared.error();
    auto again = shared_server_tls_context();
    ASSERT_TRUE(again);
    EXPECT_EQ(shared->get(), again->get());

    auto client = client_trusting(*trusting_root_);
    auto one = issue_host_certificate(root_, cache_, "one.test");
    auto two = issue_host_certificate(root_, cache_, "two.test");
    ASSERT_TRUE(one && two);
    // A certificate known only by its texts (no parsed identity) works the same way.
    const HostCertificate texts_only{two->cert_pem, two->key_pem, nullptr};
    struct Case {
        const HostCertificate* certificate;
        const char* host;
    };
    for (const auto& c : {Case{&*one, "one.test"}, Case{&*two, "two.test"}, Case{&texts_only, "two.test"}}) {
        SCOPED_TRACE(c.host);
        HandshakeOptions options;
        options.server_certificate = c.certificate;
        auto result = run_handshake((*shared)->native_handle(), client.get(), c.host, options);
        ASSERT_TRUE(result.client_ok) << result.client_error;
        EXPECT_EQ(result.peer_chain_length, 1);
        EXPECT_EQ(result.cipher, "TLS_AES_256_GCM_SHA384");
    }
    HandshakeOptions wrong;
    wrong.server_certificate = &*one;
    EXPECT_FALSE(run_handshake((*shared)->native_handle(), client.get(), "two.test", wrong).client_ok);

    SslPtr ssl(SSL_new((*shared)->native_handle()));
    const HostCertificate broken{"-----BEGIN CERTIFICATE-----\r\nAAAA", one->key_pem, nullptr};
    auto refused = use_host_certificate(ssl.get(), broken);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("failed to read certificates: ", 0), 0u) << refused.error();
}

TEST_F(TlsConfigTest, ClientSettingsAreBuiltOncePerTrustStore) {
    auto first = make_client_tls_context(*trusting_root_);
    auto second = make_client_tls_context(*trusting_root_);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->native_handle(), second->native_handle());
    auto other = make_client_tls_context(*builtin_trust_anchors());
    ASSERT_TRUE(other);
    EXPECT_NE(other->native_handle(), first->native_handle());

    // The shared client context still checks the name of each connection on its own.
    auto server = server_for("first.test");
    EXPECT_TRUE(run_handshake(server.get(), first->native_handle(), "first.test").client_ok);
    EXPECT_FALSE(run_handshake(server.get(), first->native_handle(), "second.test").client_ok);
    EXPECT_TRUE(run_handshake(server.get(), second->native_handle(), "first.test").client_ok);
}

// The settings that connections share are per library context, and a thread keeps its
// context: keys and certificates made in one (the host certificates, the anchors) work with
// the settings of another.
TEST_F(TlsConfigTest, EachThreadSharesTheSettingsOfItsOwnLibraryContext) {
    struct Seen {
        std::size_t index = 0;
        SSL_CTX* server = nullptr;
        SSL_CTX* client = nullptr;
        bool stable = false;
    };
    auto look = [this](Seen& seen) {
        seen.index = thread_library_index();
        auto server = shared_server_tls_context();
        auto client = make_client_tls_context(*trusting_root_);
        auto server_again = shared_server_tls_context();
        auto client_again = make_client_tls_context(*trusting_root_);
        if (!server || !client || !server_again || !client_again) return;
        seen.server = (*server)->native_handle();
        seen.client = client->native_handle();
        seen.stable = seen.server == (*server_again)->native_handle() &&
                      seen.client == client_again->native_handle() && seen.index == thread_library_index();
    };
    Seen first, second;
    std::thread([&] { look(first); }).join();
    std::thread([&] { look(second); }).join();
    ASSERT_TRUE(first.server && first.client && second.server && second.client);
    EXPECT_TRUE(first.stable && second.stable);
    ASSERT_NE(first.index, second.index) << "two threads in turn, " << library_context_count() << " contexts";
    EXPECT_NE(first.server, second.server);
    EXPECT_NE(first.client, second.client);

    auto issued = issue_host_certificate(root_, cache_, "across.test");
    ASSERT_TRUE(issued) << issued.error();
    HandshakeOptions options;
    options.server_certificate = &*issued;
    auto across = run_handshake(first.server, second.client, "across.test", options);
    EXPECT_TRUE(across.client_ok && across.server_ok) << across.client_error;
    EXPECT_FALSE(run_handshake(first.server, second.client, "elsewhere.test", options).client_ok);
}

TEST(UpstreamServerName, AddressesNamesAndRefusals) {
    struct Case {
        std::string host;
        bool ok;
        bool is_ip;
    };
    const Case cases[] = {
        {"example.com", true, false},
        {"EXAMPLE.com.", true, false},
        {"under_score.example", true, false},
        {"localhost", true, false},
        {"127.0.0.1", true, true},
        {"::1", true, true},
        {"2001:db8::1", true, true},
        {"[::1]", false, false},
        {"", false, false},
        {"a b.example", false, false},
        {"-lead.example", false, false},
        {"trail-.example", false, false},
        {"double..dot", false, false},
        {"1.2.3.4.5", false, false},
        {"01.2.3.4", false, false},
        {std::string(64, 'a').append(".example"), false, false},
        {std::string(63, 'a').append(".example"), true, false},
        {"b\xc3\xbc"
         "cher.example",
         false, false},
        {"example.com:443", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        auto name = sni_server_name(c.host);
        EXPECT_EQ(name.ok(), c.ok);
        if (name) {
            EXPECT_EQ(name->is_ip_address, c.is_ip);
            EXPECT_EQ(name->name, c.host);
        } else {
            EXPECT_EQ(name.error(), "failed to parse server name for SNI: invalid dns name");
        }
    }
}

TEST(BuiltinTrustAnchors, HoldTheWholeCompiledList) {
    auto anchors = builtin_trust_anchors();
    ASSERT_TRUE(anchors);
    EXPECT_GT(builtin_trust_anchor_count(), 100u);
    EXPECT_EQ(anchors->size(), builtin_trust_anchor_count()) << "every compiled root parses";
    EXPECT_EQ(builtin_trust_anchors(), anchors) << "parsed once, shared";
    EXPECT_EQ(static_cast<std::size_t>(sk_X509_OBJECT_num(X509_STORE_get0_objects(anchors->store()))),
              builtin_trust_anchor_count());

    auto extended =
        trust_anchors_with_extra_pem(testing::make_test_leaf("x", {"x"}, -60, 60, nullptr, nullptr).cert_pem);
    ASSERT_TRUE(extended) << extended.error();
    EXPECT_EQ((*extended)->size(), builtin_trust_anchor_count() + 1);
    EXPECT_FALSE(trust_anchors_with_extra_pem("no certificate here"));
}

}  // namespace
}  // namespace nimbrel::cert
