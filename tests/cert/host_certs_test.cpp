#include "cert/host_certs.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "cert/authority.h"
#include "cert_fixture.h"

namespace nimbrel::cert {
namespace {

TEST(NormaliseHost, LowerCasesWholeTextAndDropsOneTrailingDot) {
    struct Case {
        const char* host;
        const char* key;
    };
    const Case cases[] = {
        {"example.com", "example.com"},
        {"EXAMPLE.com", "example.com"},
        {"example.com.", "example.com"},
        {"example.com..", "example.com."},
        {"HOST:443", "host:443"},
        {"[::1]", "[::1]"},
        {" Spaced ", " spaced "},
        {".", ""},
        {"\xc3\x89XAMPLE.com", "\xc3\xa9xample.com"},  // É -> é
        {"\xe2\x84\xaa"
         "ey.test",
         "key.test"},                                              // KELVIN SIGN -> ASCII k
        {"\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x82"},  // ΣΑΣ -> σας (final sigma)
        {"STRASSE.DE", "strasse.de"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalise_host(c.host), c.key) << c.host;
    }
}

class HostCertificateTest : public testing::RootCaTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(RootCaTest::SetUp());
        root_certificate_ = testing::parse_pem_certificate(root_.cert_pem);
        ASSERT_TRUE(root_certificate_);
    }

    X509Ptr root_certificate_;
};

TEST_F(HostCertificateTest, LeafContentsForNamesAndAddresses) {
    struct Case {
        std::string host;
        std::string common_name;
        int san_type;
        std::string san_value;  // DNS text or raw address bytes
    };
    const std::string long_host = std::string(90, 'a').append(".example.com");
    const Case cases[] = {
        {"Example.COM", "example.com", GEN_DNS, "example.com"},
        {"127.0.0.1", "127.0.0.1", GEN_IPADD, std::string("\x7f\x00\x00\x01", 4)},
        {"::1", "::1", GEN_IPADD, std::string(15, '\0') + "\x01"},
        {"[::1]", "[::1]", GEN_DNS, "[::1]"},
        {"example.com..", "example.com.", GEN_DNS, "example.com."},
        {"a.test,DNS:evil.test", "a.test,dns:evil.test", GEN_DNS, "a.test,dns:evil.test"},
        {long_host, long_host, GEN_DNS, long_host},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        HostCertCache cache;
        const auto before = std::chrono::system_clock::now();
        auto issued = issue_host_certificate(root_, cache, c.host);
        const auto after = std::chrono::system_clock::now();
        ASSERT_TRUE(issued) << issued.error();
        testing::expect_crlf_pem(issued->cert_pem, "CERTIFICATE");
        testing::expect_crlf_pem(issued->key_pem, "PRIVATE KEY");
        auto leaf = testing::parse_pem_certificate(issued->cert_pem);
        ASSERT_TRUE(leaf);
        X509* cert = leaf.get();

        EXPECT_EQ(X509_get_version(cert), X509_VERSION_3);
        EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(root_certificate_.get())),
                  0);
        EXPECT_EQ(X509_verify(cert, X509_get0_pubkey(root_certificate_.get())), 1)
            << "signed by the root key";
        EXPECT_EQ(X509_get_signature_nid(cert), NID_ecdsa_with_SHA256);

        const X509_NAME* subject = X509_get_subject_name(cert);
        ASSERT_EQ(X509_NAME_entry_count(subject), 1);
        const ASN1_STRING* cn = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, 0));
        EXPECT_EQ(ASN1_STRING_type(cn), V_ASN1_UTF8STRING);
        EXPECT_EQ(
            std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(cn)), ASN1_STRING_length(cn)),
            c.common_name);

        auto key = testing::parse_pem_key(issued->key_pem);
        ASSERT_TRUE(key);
        EXPECT_EQ(X509_check_private_key(cert, key.get()), 1);
        char group[64] = {};
        ASSERT_EQ(EVP_PKEY_get_group_name(key.get(), group, sizeof group, nullptr), 1);
        EXPECT_STREQ(group, "prime256v1");
        EXPECT_EQ(serial_text(*cert), testing::expected_serial_text(key.get()));

        const long taken =
            static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(after - before).count() + 2);
        EXPECT_NEAR(testing::seconds_from_now(X509_get0_notBefore(cert)), -86400, taken);
        EXPECT_NEAR(testing::seconds_from_now(X509_get0_notAfter(cert)), 31536000, taken);

        EXPECT_EQ(testing::extension_nids(cert),
                  (std::vector<int>{NID_subject_alt_name, NID_key_usage, NID_ext_key_usage}));
        EXPECT_FALSE(testing::extension_critical(cert, NID_subject_alt_name));
        EXPECT_TRUE(testing::extension_critical(cert, NID_key_usage));
        EXPECT_FALSE(testing::extension_critical(cert, NID_ext_key_usage));
        EXPECT_EQ(X509_get_key_usage(cert),
                  static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT));

        std::unique_ptr<GENERAL_NAMES, OpensslDeleter> names(
            static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
        ASSERT_TRUE(names);
        ASSERT_EQ(sk_GENERAL_NAME_num(names.get()), 1);
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), 0);
        EXPECT_EQ(name->type, c.san_type);
        const ASN1_STRING* value = c.san_type == GEN_DNS ? name->d.dNSName : name->d.iPAddress;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                              ASN1_STRING_length(value)),
                  c.san_value);

        std::unique_ptr<EXTENDED_KEY_USAGE, decltype(&EXTENDED_KEY_USAGE_free)> usage(
            static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr)),
            EXTENDED_KEY_USAGE_free);
        ASSERT_TRUE(usage);
        ASSERT_EQ(sk_ASN1_OBJECT_num(usage.get()), 2);
        EXPECT_EQ(OBJ_obj2nid(sk_ASN1_OBJECT_value(usage.get(), 0)), NID_server_auth);
        EXPECT_EQ(OBJ_obj2nid(sk_ASN1_OBJECT_value(usage.get(), 1)), NID_client_auth);
        EXPECT_EQ(X509_get_extension_flags(cert) & EXFLAG_CA, 0u);

        EXPECT_EQ(cache.size().value(), 1u);
    }
}

TEST_F(HostCertificateTest, CacheSharesOneEntryPerNormalisedHost) {
    HostCertCache cache;
    auto first = issue_host_certificate(root_, cache, "example.com");
    ASSERT_TRUE(first) << first.error();
    for (const char* variant : {"EXAMPLE.com", "example.com.", "Example.Com."}) {
        auto again = issue_host_certificate(root_, cache, variant);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(*again, *first) << variant;
    }
    EXPECT_EQ(cache.size().value(), 1u);

    // KELVIN SIGN lower-cases to an ASCII k: the same host as "key.test".
    auto kelvin = issue_host_certificate(root_, cache,
                                         "\xe2\x84\xaa"
                                         "ey.test");
    ASSERT_TRUE(kelvin) << kelvin.error();
    auto plain = issue_host_certificate(root_, cache, "KEY.test");
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, *kelvin);
    EXPECT_EQ(cache.size().value(), 2u);

    auto cached = cache.find("example.com");
    ASSERT_TRUE(cached && *cached);
    EXPECT_EQ(**cached, *first);
}

TEST_F(HostCertificateTest, HostThatIsNeitherAddressNorAsciiIsRefusedAndNotCached) {
    HostCertCache cache;
    auto refused = issue_host_certificate(root_, cache,
                                          "B\xc3\xbc"
                                          "cher.example");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "invalid IA5 string: b\xc3\xbc"
              "cher.example");
    EXPECT_EQ(cache.size().value(), 0u);
}

TEST_F(HostCertificateTest, EachCaptureIssuesItsOwnCertificate) {
    HostCertCache first_capture;
    HostCertCache second_capture;
    auto first = issue_host_certificate(root_, first_capture, "example.com");
    auto second = issue_host_certificate(root_, second_capture, "example.com");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->key_pem, second->key_pem);
    auto a = testing::parse_pem_certificate(first->cert_pem);
    auto b = testing::parse_pem_certificate(second->cert_pem);
    EXPECT_NE(serial_text(*a), serial_text(*b));
}

TEST_F(HostCertificateTest, EmptyIssuerSlotIsRefilled) {
    CertificateAuthority root = root_;
    root.issuer = std::make_shared<IssuerSlot>();
    HostCertCache cache;
    auto issued = issue_host_certificate(root, cache, "refill.test");
    ASSERT_TRUE(issued) << issued.error();
    auto material = root.issuer->lock();
    ASSERT_TRUE(material);
    EXPECT_TRUE((*material)->has_value());
    auto leaf = testing::parse_pem_certificate(issued->cert_pem);
    EXPECT_EQ(X509_verify(leaf.get(), X509_get0_pubkey(root_certificate_.get())), 1);
}

TEST_F(HostCertificateTest, ConcurrentIssuesForManyHosts) {
    HostCertCache cache;
    constexpr int thread_count = 8;
    std::vector<std::thread> threads;
    std::vector<std::string> errors(thread_count);
    for (int i = 0; i < thread_count; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 4; ++round) {
                // Every thread also asks for one shared host, so lookups and inserts overlap.
                for (const std::string& host :
                     {"host" + std::to_string(i) + ".test", std::string("shared.test")}) {
                    auto issued = issue_host_certificate(root_, cache, host);
                    if (!issued) errors[i] = issued.error();
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& error : errors) EXPECT_EQ(error, "");
    EXPECT_EQ(cache.size().value(), static_cast<std::size_t>(thread_count + 1));
}

}  // namespace
}  // namespace nimbrel::cert
