#include "cert_fixture.h"

#include <openssl/core_names.h>
#include <openssl/sha.h>

namespace nimbrel::cert::testing {

std::string expected_serial_text(EVP_PKEY* key) {
    unsigned char point[133];
    std::size_t length = 0;
    EXPECT_EQ(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point,
                                              &length),
              1);
    EXPECT_EQ(length, 65u);
    EXPECT_EQ(point[0], 0x04);  // uncompressed
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(point, length, digest);
    digest[0] &= 0x7F;
    std::size_t first = 0;
    while (first < 19 && digest[first] == 0) ++first;
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = first; i < 20; ++i) {
        if (!text.empty()) text += ':';
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

bool split_crlf_lines(const std::string& text, std::vector<std::string>& lines) {
    lines.clear();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) return false;
        std::string line = text.substr(start, end - start);
        if (line.find('\n') != std::string::npos || line.find('\r') != std::string::npos) return false;
        lines.push_back(std::move(line));
        start = end + 2;
    }
    return true;
}

void expect_crlf_pem(const std::string& text, std::string_view label) {
    std::vector<std::string> lines;
    ASSERT_TRUE(split_crlf_lines(text, lines)) << "every line must end in CR LF";
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "-----BEGIN " + std::string(label) + "-----");
    EXPECT_EQ(lines.back(), "-----END " + std::string(label) + "-----");
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        if (i + 2 < lines.size()) {
            EXPECT_EQ(lines[i].size(), 64u) << "line " << i;
        } else {
            EXPECT_GE(lines[i].size(), 1u);
            EXPECT_LE(lines[i].size(), 64u);
        }
        EXPECT_EQ(
            lines[i].find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
    }
}

TestLeaf make_test_leaf(const std::string& common_name, const std::vector<std::string>& dns_names,
                        long not_before_offset, long not_after_offset, X509* issuer, EVP_PKEY* issuer_key) {
    EvpPkeyPtr key(EVP_EC_gen("P-256"));
    X509Ptr certificate(X509_new());
    X509_set_version(certificate.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 4242);
    X509_NAME_add_entry_by_NID(X509_get_subject_name(certificate.get()), NID_commonName, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), issuer != nullptr ? X509_get_subject_name(issuer)
                                                              : X509_get_subject_name(certificate.get()));
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), not_before_offset);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), not_after_offset);
    X509_set_pubkey(certificate.get(), key.get());
    if (!dns_names.empty()) {
        GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
        for (const auto& name : dns_names) {
            GENERAL_NAME* entry = GENERAL_NAME_new();
            ASN1_IA5STRING* text = ASN1_IA5STRING_new();
            ASN1_STRING_set(text, name.data(), static_cast<int>(name.size()));
            GENERAL_NAME_set0_value(entry, GEN_DNS, text);
            sk_GENERAL_NAME_push(names, entry);
        }
        X509_add1_ext_i2d(certificate.get(), NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT);
        GENERAL_NAMES_free(names);
    }
    EXPECT_GT(X509_sign(certificate.get(), issuer_key != nullptr ? issuer_key : key.get(), EVP_sha256()), 0);

    TestLeaf leaf;
    BioPtr cert_bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(cert_bio.get(), certificate.get());
    char* data = nullptr;
    long length = BIO_get_mem_data(cert_bio.get(), &data);
    leaf.cert_pem.assign(data, static_cast<std::size_t>(length));
    BioPtr key_bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    length = BIO_get_mem_data(key_bio.get(), &data);
    leaf.key_pem.assign(data, static_cast<std::size_t>(length));
    return leaf;
}

}  // namespace nimbrel::cert::testing
